// The waveform control. State lives on the window's thread; playback and recording run on one
// worker thread each, which touch only what they were handed and what their mutex guards, and
// report back by posting to the control's window.
#include "SonaX2.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio_codec.h"
#include "platform/draw.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/text.h"

namespace sonax2 {
namespace {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

constexpr char kWindowClass[] = "SonaX2Wave";
constexpr UINT kMsgEndPlay = platform::WM_APP + 1;     // wParam: play generation
constexpr UINT kMsgSelChanged = platform::WM_APP + 2;  // wParam, lParam: start, end
constexpr UINT kMsgEndRecord = platform::WM_APP + 3;   // wParam: record generation
constexpr UINT kTimerCursor = 1;
// ZoomIn stops narrowing the view here, and a sound of 100 ms or less cannot be zoomed at all.
constexpr int kMinViewMs = 100;

// Guards g_windows together with the register and unregister calls that depend on it, so two
// controls made or released on different threads cannot both act as the first or the last.
std::mutex g_class_mu;
int g_windows = 0;  // the class is registered while any control window exists

// Holds one sound as raw PCM in data_ plus its format; position arguments go through Offset or
// ClampMs before they touch it. Play hands its worker a copy of the bytes, and recording collects
// into rec_data_ and replaces data_ only when it is finished. The object frees itself in Release,
// so its owner must not delete it.
class Control final : public ISonaX2 {
 public:
  Control() = default;
  ~Control() = default;

  bool Create(HWND parent, int x, int y, int width, int height);

  // Properties.
  int32_t CurrentStatus() override { return status_; }
  int32_t nSamplesPerSec() override { return rate_; }
  int32_t RecSamplesPerSec() override { return rec_rate_; }
  void SetRecSamplesPerSec(int32_t rate) override {
    // A rate outside 1000 to 192000 is ignored without a report, and the previous one stays.
    if (rate >= 1000 && rate <= 192000) rec_rate_ = rate;
  }
  float AudioLength() override { return static_cast<float>(LengthMs()) / 1000.0f; }
  int32_t SampleWidth() override { return bits_; }
  int32_t IsDrawWav() override { return draw_wave_; }
  void SetIsDrawWav(int32_t draw) override {
    draw_wave_ = draw;
    Repaint();
  }
  int32_t BitRate() override { return bit_rate_; }
  void SetBitRate(int32_t kbit_per_s) override { bit_rate_ = kbit_per_s; }

  int32_t OpenFile(const char16_t* path) override;
  int32_t SaveFile(const char16_t* path) override;
  int32_t ZoomIn() override;
  int32_t ZoomOut() override;
  int32_t Play() override;
  int32_t StopPlay() override;
  int32_t PausePlay() override;
  int32_t ResumePlay() override;
  int32_t StartRecord() override;
  int32_t StopRecord() override;
  int32_t PauseRecord() override;
  int32_t GetData(int32_t start, int32_t end, int32_t* count, uint8_t* data) override;
  int32_t InsertData(int32_t position, int32_t count, const uint8_t* data) override;
  int32_t DeleteRange(int32_t start, int32_t end) override;
  int32_t AddSilence(int32_t position, int32_t length) override;
  int32_t GetSelStart() override { return sel_start_; }
  int32_t GetSelEnd() override { return sel_end_; }
  int32_t SetSelection(int32_t start, int32_t end) override;
  int32_t GetEditPos() override { return static_cast<int32_t>(edit_pos_); }
  // A loaded sound whose bytes were all deleted still has a format but answers 0 here, so Play
  // refuses it while InsertData still works.
  int32_t HasSound() override { return bits_ > 0 && !data_.empty() ? 1 : 0; }
  int32_t CloseFile() override;
  int32_t Uninitialize() override;
  HWND GetWindow() override { return hwnd_; }
  void Advise(ISonaX2Events* sink) override { sink_ = sink; }
  void Release() override;

 private:
  // Bytes in one sample across all channels: 2 channels of 16 bits give 4. It is 0 without a
  // sound, so code that divides by it checks bits_ or BytesPerSecond first.
  int BlockAlign() const { return channels_ * bits_ / 8; }
  int64_t BytesPerSecond() const { return static_cast<int64_t>(rate_) * BlockAlign(); }
  // 48000 bytes at 16000 Hz, mono, 16 bits (32000 bytes per second) are 1500 ms.
  int64_t LengthMs() const {
    return BytesPerSecond() > 0 ? static_cast<int64_t>(data_.size()) * 1000 / BytesPerSecond() : 0;
  }
  // The byte offset of a position: past the end is the end, always a whole sample.
  size_t Offset(int64_t ms) const {
    if (ms <= 0 || BytesPerSecond() <= 0) return 0;
    const int64_t bytes = ms * BytesPerSecond() / 1000;
    // Rounds down to a sample boundary, so a cut never splits a sample. At 11025 Hz, mono, 16
    // bits, 30 ms is byte 661, which becomes 660.
    const int64_t whole = bytes / BlockAlign() * BlockAlign();
    return static_cast<size_t>(std::min<int64_t>(whole, static_cast<int64_t>(data_.size())));
  }
  int64_t ClampMs(int64_t ms) const { return std::clamp<int64_t>(ms, 0, LengthMs()); }
  // Recording shuts out edits because FinishRecording replaces data_ as a whole. Playing does not,
  // since the player works on its own copy.
  bool Editable() const { return bits_ > 0 && status_ != kStatusRecording; }
  // A new sound (or none) with no selection, edit position or zoom.
  void Hold(int32_t rate, int32_t channels, int32_t bits, std::string data, int32_t status);
  // To be called after each change to the length of data_; it pulls the selection and edit
  // position back inside the sound.
  void Edited();
  void StopWorkers();
  void JoinPlayer();
  void FinishRecording();
  void Repaint() {
    if (hwnd_) platform::InvalidateRect(hwnd_, nullptr, false);
  }
  int64_t MsAt(int x) const;
  LRESULT Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Paint(platform::Bitmap32* surface);

  HWND hwnd_ = nullptr;
  ISonaX2Events* sink_ = nullptr;
  int32_t status_ = kStatusIdle;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0;
  int32_t rec_rate_ = 16000;
  int32_t bit_rate_ = 128;
  int32_t draw_wave_ = 1;
  std::string data_;
  int32_t sel_start_ = 0, sel_end_ = 0;
  uint32_t edit_pos_ = kNoEditPos;
  int64_t view_ms_ = 0;  // 0: the whole sound in view
  bool selecting_ = false;
  // The fixed end of a mouse selection; the other end follows the pointer.
  int64_t press_ms_ = 0;

  // Playback.
  std::thread player_;
  // Shared with the worker, which holds its own reference, so the device lasts until both have let
  // go.
  std::shared_ptr<platform::SoundOutput> out_;
  // Tells the worker that its output ended on request, so that it posts no end message.
  std::atomic<bool> stop_play_{false};
  // Each play gets a new number, which its end message carries back. A message with an older
  // number is ignored.
  uint64_t play_generation_ = 0;
  // Where the current play began in the sound; Paint adds the device's position to it to place the
  // cursor.
  int64_t play_from_ms_ = 0;

  // Recording: the worker appends to rec_data_ under rec_mu_.
  std::thread recorder_;
  std::shared_ptr<platform::SoundInput> in_;
  std::atomic<bool> stop_record_{false};
  uint64_t record_generation_ = 0;
  std::mutex rec_mu_;
  // Survives a pause, so a continued recording appends to it. It becomes data_ in FinishRecording.
  std::string rec_data_;
  // kStatusPaused serves both playing and recording; this tells which of them was paused.
  bool record_paused_ = false;
};

// After a failure the caller must still call Release, because the window count has already been
// raised and only Release lowers it.
bool Control::Create(HWND parent, int x, int y, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(g_class_mu);
    if (g_windows == 0) {
      platform::WNDCLASSEX wc;
      wc.lpszClassName = kWindowClass;
      wc.lpfnWndProc = platform::DefWindowProc;
      wc.hbrBackground = platform::RGB(16, 24, 16);
      platform::RegisterClassEx(wc);
    }
    ++g_windows;
  }
  hwnd_ = platform::CreateWindowEx(0, kWindowClass, "", platform::WS_CHILD | platform::WS_VISIBLE,
                                   x, y, width, height, parent);
  if (!hwnd_) return false;
  // The procedure captures this, so it has to be replaced before the object goes away, as Release
  // does.
  platform::SetWindowProc(hwnd_,
                          [this](HWND h, UINT m, WPARAM w, LPARAM l) { return Proc(h, m, w, l); });
  return true;
}

// The order matters: the sink goes first so the host hears nothing more, the workers are joined
// while the window they post to and the members they use still exist, and the object is deleted
// last. Nothing may touch the control afterwards.
void Control::Release() {
  sink_ = nullptr;
  StopWorkers();
  if (hwnd_) {
    platform::KillTimer(hwnd_, kTimerCursor);
    // The procedure must not outlive this object; messages still queued for the window are
    // dropped with it.
    platform::SetWindowProc(hwnd_, platform::DefWindowProc);
    platform::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_class_mu);
    if (--g_windows == 0) platform::UnregisterClass(kWindowClass);
  }
  delete this;
}

// Waits without asking the player to stop, so call it only when the worker is finishing by itself
// or has already been told to stop.
void Control::JoinPlayer() {
  if (player_.joinable()) player_.join();
  out_.reset();
}

// Ends and joins whichever workers exist but leaves status_ to the caller. A thread that has run
// to its end is still joinable, so this also collects one whose end message is waiting in the
// queue.
void Control::StopWorkers() {
  if (player_.joinable()) {
    // The flag goes up before the device is stopped. The other way round, the worker could see its
    // write fail, find the flag still down and report an end nobody should hear of.
    stop_play_ = true;
    if (out_) out_->Stop();
    JoinPlayer();
    ++play_generation_;  // an end already posted is stale now
  }
  if (recorder_.joinable()) {
    // Same order as for the player: flag first, then the device, so a read that comes back empty
    // is not taken for a lost device.
    stop_record_ = true;
    in_->Stop();
    recorder_.join();
    in_.reset();
    ++record_generation_;  // an end already posted is stale now
  }
}

// Callers stop the workers first, since this replaces the format and status without looking at
// them.
void Control::Hold(int32_t rate, int32_t channels, int32_t bits, std::string data, int32_t status) {
  rate_ = rate;
  channels_ = channels;
  bits_ = bits;
  data_ = std::move(data);
  status_ = status;
  sel_start_ = sel_end_ = 0;
  edit_pos_ = kNoEditPos;
  view_ms_ = 0;
  record_paused_ = false;
  Repaint();
}

// Positions are clamped, not shifted. With 4000 to 5000 selected in a 5000 ms sound, deleting 2000
// to 5000 leaves both ends at 2000, an empty selection.
void Control::Edited() {
  sel_start_ = static_cast<int32_t>(ClampMs(sel_start_));
  sel_end_ = static_cast<int32_t>(ClampMs(sel_end_));
  // The marker for no edit position must be skipped, as clamping would turn it into the end of the
  // sound.
  if (edit_pos_ != kNoEditPos) edit_pos_ = static_cast<uint32_t>(ClampMs(edit_pos_));
  Repaint();
}

// A file that cannot be read or parsed leaves the control empty, not with the sound it had. A null
// path is refused before anything is stopped.
int32_t Control::OpenFile(const char16_t* path) {
  if (!path) return -1;
  StopWorkers();
  std::string bytes;
  platform::WavData wav;
  if (!platform::ReadRegularFile(platform::NativeName(platform::Utf16ToUtf8(path)),
                                 platform::kMaxSoundFileBytes, &bytes) ||
      !platform::ParseWav(bytes, &wav)) {
    CloseFile();
    return -1;
  }
  Hold(wav.sample_rate, wav.channels, wav.bits, std::move(wav.data), kStatusStopped);
  return 0;
}

int32_t Control::SaveFile(const char16_t* path) {
  if (!path || bits_ == 0) return -1;
  const std::string target = platform::NativeName(platform::Utf16ToUtf8(path));
  std::string bytes;
  // The size test comes first because size() - 4 would wrap round on a shorter name. The ending is
  // compared in lower case, so "A.MP3" also counts.
  const bool mp3 =
      target.size() >= 4 && platform::ToLowerAscii(target.substr(target.size() - 4)) == ".mp3";
  if (mp3) {
    platform::PcmSound pcm;
    // The encoder takes a PcmSound, so the raw bytes are wrapped as a WAV in memory and decoded
    // into one.
    if (!platform::DecodeWav(platform::BuildWav(rate_, channels_, bits_, data_), &pcm) ||
        !platform::EncodeMp3(pcm, bit_rate_, &bytes)) {
      return -1;
    }
  } else {
    bytes = platform::BuildWav(rate_, channels_, bits_, data_);
  }
  return platform::WriteSoundFile(target, bytes) ? 0 : -1;
}

// Halves the visible span. A 5000 ms sound goes to 2500, 1250, 625, 312, 156 and then 100, where
// further calls still answer 0 but change nothing.
int32_t Control::ZoomIn() {
  const int64_t length = LengthMs();
  if (length <= kMinViewMs) return -1;
  const int64_t current = view_ms_ > 0 ? view_ms_ : length;
  view_ms_ = std::max<int64_t>(kMinViewMs, current / 2);
  Repaint();
  return 0;
}

int32_t Control::ZoomOut() {
  if (view_ms_ == 0) return -1;
  view_ms_ *= 2;
  // Once the doubled span covers the sound, the view returns to 0, the value for the whole sound,
  // so it keeps fitting when later edits change the length.
  if (view_ms_ >= LengthMs()) view_ms_ = 0;
  Repaint();
  return 0;
}

// Plays the selection if there is one, else from the edit position to the end, else everything. A
// play already running is stopped and replaced.
int32_t Control::Play() {
  if (status_ == kStatusRecording || !HasSound()) return -1;
  StopWorkers();
  size_t from = 0, to = data_.size();
  if (sel_end_ > sel_start_) {
    from = Offset(sel_start_);
    to = Offset(sel_end_);
  } else if (edit_pos_ != kNoEditPos && Offset(edit_pos_) < data_.size()) {
    from = Offset(edit_pos_);
  }
  if (from >= to) from = 0;
  platform::SoundFormat format{rate_, channels_, bits_};
  std::string error;
  out_ = std::shared_ptr<platform::SoundOutput>(platform::OpenSoundOutput(format, &error));
  if (!out_) return -1;
  // Taken from the rounded byte offset, so the cursor starts where the sound really does: byte
  // 64000 at 32000 bytes per second is 2000 ms.
  play_from_ms_ = static_cast<int64_t>(from) * 1000 / BytesPerSecond();
  stop_play_ = false;
  const uint64_t generation = ++play_generation_;
  // A copy, so edits made to data_ during the play neither change what is heard nor race with the
  // worker.
  auto pcm = std::make_shared<std::string>(data_.substr(from, to - from));
  // A tenth of a second, 3200 bytes at 32000 per second, and never less than one sample. The
  // worker looks at the stop flag between these pieces.
  const int chunk = std::max(BlockAlign(), static_cast<int>(BytesPerSecond() / 10));
  HWND hwnd = hwnd_;
  auto out = out_;
  // Uses this only for stop_play_; everything else is captured by value. The thread must therefore
  // be joined before the control is deleted.
  player_ = std::thread([this, pcm, chunk, hwnd, out, generation] {
    bool written = true;
    for (size_t at = 0; written && at < pcm->size() && !stop_play_;
         at += static_cast<size_t>(chunk)) {
      const size_t n = std::min(static_cast<size_t>(chunk), pcm->size() - at);
      written = out->Write(pcm->data() + at, n);
    }
    if (written && !stop_play_) out->Drain();
    // Played out, or dropped by the device (its server gone): unless stopped, the play ended.
    if (!stop_play_) platform::PostMessage(hwnd, kMsgEndPlay, static_cast<WPARAM>(generation), 0);
  });
  status_ = kStatusPlaying;
  // Repaints every 50 ms so that the cursor moves along with the sound.
  platform::SetTimer(hwnd_, kTimerCursor, 50);
  Repaint();
  return 0;
}

// A paused recording is refused here. The host gets no OnEndPlay for a stop it asked for, because
// StopWorkers makes an end message already posted stale.
int32_t Control::StopPlay() {
  if (status_ != kStatusPlaying && !(status_ == kStatusPaused && !record_paused_)) return -1;
  StopWorkers();
  platform::KillTimer(hwnd_, kTimerCursor);
  status_ = kStatusStopped;
  Repaint();
  return 0;
}

// Only the device is paused; the worker and its place in the copied bytes stay, so ResumePlay can
// go on from there.
int32_t Control::PausePlay() {
  if (status_ != kStatusPlaying || !out_) return -1;
  out_->Pause();
  status_ = kStatusPaused;
  return 0;
}

int32_t Control::ResumePlay() {
  if (status_ != kStatusPaused || record_paused_ || !out_) return -1;
  out_->Resume();
  status_ = kStatusPlaying;
  return 0;
}

// A paused recording is continued by opening the input again and appending to rec_data_. Any other
// state starts afresh and discards the current sound.
int32_t Control::StartRecord() {
  if (status_ == kStatusRecording) return -1;
  const bool resume = status_ == kStatusPaused && record_paused_;
  StopWorkers();
  if (!resume) {
    rate_ = rec_rate_;
    channels_ = 1;
    bits_ = 16;
    data_.clear();
    std::lock_guard<std::mutex> lock(rec_mu_);
    rec_data_.clear();
  }
  platform::SoundFormat format{rec_rate_, 1, 16};
  in_ = std::shared_ptr<platform::SoundInput>(platform::OpenSoundInput(format));
  if (!in_) return -1;
  auto in = in_;
  // Can be cleared without a race: StopWorkers above has joined the previous recorder, and the new
  // one does not exist yet.
  stop_record_ = false;
  const uint64_t generation = ++record_generation_;
  HWND hwnd = hwnd_;
  recorder_ = std::thread([this, in, format, hwnd, generation] {
    // 20 ms reads: a stop loses at most that much of the recording.
    std::string buffer(static_cast<size_t>(format.BytesPerSecond() / 50), '\0');
    for (;;) {
      // The read is done outside the lock, which is then held only for the append.
      const size_t n = in->Read(&buffer[0], buffer.size());
      // The loop's only way out, for a requested stop and a lost device alike; stop_record_ tells
      // them apart below.
      if (n == 0) break;
      std::lock_guard<std::mutex> lock(rec_mu_);
      rec_data_.append(buffer, 0, n);
    }
    // Dropped by the device (its server gone): unless stopped, the recording ended.
    if (!stop_record_)
      platform::PostMessage(hwnd, kMsgEndRecord, static_cast<WPARAM>(generation), 0);
  });
  status_ = kStatusRecording;
  record_paused_ = false;
  Repaint();
  return 0;
}

// The recorder is joined before the bytes are taken, so its last read is included. A moved-from
// string has no defined content, hence the clear.
void Control::FinishRecording() {
  StopWorkers();
  std::lock_guard<std::mutex> lock(rec_mu_);
  data_ = std::move(rec_data_);
  rec_data_.clear();
}

// Unlike PausePlay, this ends the worker and closes the device. The captured bytes wait in
// rec_data_ and are not part of the sound until StopRecord.
int32_t Control::PauseRecord() {
  if (status_ != kStatusRecording) return -1;
  StopWorkers();
  status_ = kStatusPaused;
  record_paused_ = true;
  return 0;
}

int32_t Control::StopRecord() {
  if (status_ != kStatusRecording && !(status_ == kStatusPaused && record_paused_)) return -1;
  FinishRecording();
  record_paused_ = false;
  status_ = kStatusStopped;
  sel_start_ = sel_end_ = 0;
  edit_pos_ = kNoEditPos;
  Repaint();
  return 0;
}

// Positions past the end are cut to it, and a reversed range gives 0 bytes. For 100 to 200 ms at
// 32000 bytes per second with *count 1000, the range is bytes 3200 to 6400 and 1000 are copied. A
// *count of 0 stays 0; it does not ask for the size needed.
int32_t Control::GetData(int32_t start, int32_t end, int32_t* count, uint8_t* data) {
  if (!count || bits_ == 0 || *count < 0 || (*count > 0 && !data)) return -1;
  const size_t from = Offset(start);
  const size_t to = std::max(from, Offset(end));
  const size_t n = std::min(to - from, static_cast<size_t>(*count));
  if (n > 0) std::memcpy(data, data_.data() + from, n);
  *count = static_cast<int32_t>(n);
  return 0;
}

int32_t Control::InsertData(int32_t position, int32_t count, const uint8_t* data) {
  if (!Editable() || count < 0 || (count > 0 && !data)) return -1;
  // A trailing part of a sample is dropped, or all later samples would be shifted: 7 bytes of
  // 16-bit mono insert 6.
  const size_t whole = static_cast<size_t>(count) / BlockAlign() * BlockAlign();
  data_.insert(Offset(position), reinterpret_cast<const char*>(data), whole);
  Edited();
  return 0;
}

int32_t Control::DeleteRange(int32_t start, int32_t end) {
  if (!Editable()) return -1;
  const size_t from = Offset(start);
  // A reversed range becomes an empty one, so nothing is erased and the call still answers 0.
  const size_t to = std::max(from, Offset(end));
  data_.erase(from, to - from);
  Edited();
  return 0;
}

int32_t Control::AddSilence(int32_t position, int32_t length) {
  if (!Editable() || length < 0) return -1;
  // The product needs 64 bits: at 32000 bytes per second it passes the 32-bit range after about 67
  // seconds.
  const int64_t bytes = static_cast<int64_t>(length) * BytesPerSecond() / 1000;
  const size_t whole = static_cast<size_t>(bytes / BlockAlign() * BlockAlign());
  // 8-bit PCM is unsigned: its silence is 128.
  data_.insert(Offset(position), whole, bits_ == 8 ? '\x80' : '\0');
  Edited();
  return 0;
}

// The ends may come in either order: 3000, 1000 selects 1000 to 3000. The sink is not told; only a
// mouse selection raises OnChangeSelPos.
int32_t Control::SetSelection(int32_t start, int32_t end) {
  if (bits_ == 0) return -1;
  const int64_t a = ClampMs(start), b = ClampMs(end);
  sel_start_ = static_cast<int32_t>(std::min(a, b));
  sel_end_ = static_cast<int32_t>(std::max(a, b));
  edit_pos_ = static_cast<uint32_t>(sel_start_);  // the caret goes to the selection's start
  Repaint();
  return 0;
}

// Also the way OpenFile empties the control after a failure. The zero format makes every length
// and offset 0.
int32_t Control::CloseFile() {
  StopWorkers();
  if (hwnd_) platform::KillTimer(hwnd_, kTimerCursor);
  Hold(0, 0, 0, std::string(), kStatusIdle);
  return 0;
}

// Keeps the window and the loaded sound. The status is set here because StopWorkers leaves it as
// it was.
int32_t Control::Uninitialize() {
  StopWorkers();
  if (status_ == kStatusRecording || status_ == kStatusPlaying || status_ == kStatusPaused)
    status_ = HasSound() ? kStatusStopped : kStatusIdle;
  return 0;
}

// The reverse of x_of in Paint, and both must agree on where the view starts. With 2500 ms shown
// from 1000 ms on in 500 pixels, x 100 is 1500 ms.
int64_t Control::MsAt(int x) const {
  platform::RECT rc;
  platform::GetClientRect(hwnd_, &rc);
  const int64_t span = view_ms_ > 0 ? view_ms_ : LengthMs();
  if (rc.width() <= 0) return 0;
  // A zoomed view starts at the selection but is drawn back to stay within the sound: selection
  // start 4000, length 5000 and view 2500 start it at 2500.
  const int64_t view_from = view_ms_ > 0 ? std::min<int64_t>(sel_start_, LengthMs() - view_ms_) : 0;
  return ClampMs(std::max<int64_t>(0, view_from) + static_cast<int64_t>(x) * span / rc.width());
}

LRESULT Control::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgEndPlay:
      // A paused play whose device went away ends too: nothing could resume it.
      if (static_cast<uint64_t>(wparam) == play_generation_ &&
          (status_ == kStatusPlaying || (status_ == kStatusPaused && !record_paused_))) {
        // Posting the message was the worker's last step, so this join is short and needs no stop.
        JoinPlayer();
        platform::KillTimer(hwnd_, kTimerCursor);
        status_ = kStatusStopped;
        Repaint();
        // Told last, when the status is already stopped, so the host may start another play from
        // its handler.
        if (sink_) sink_->OnEndPlay();
      }
      return 0;
    case kMsgEndRecord:
      // Ends as a stop would, keeping what was captured, and is told as a play's end is.
      if (static_cast<uint64_t>(wparam) == record_generation_ && status_ == kStatusRecording) {
        StopRecord();
        if (sink_) sink_->OnEndPlay();
      }
      return 0;
    case kMsgSelChanged:
      if (sink_) sink_->OnChangeSelPos(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam));
      return 0;
    case platform::WM_TIMER:
      if (static_cast<UINT>(wparam) == kTimerCursor) Repaint();
      return 0;
    case platform::WM_LBUTTONDOWN:
      if (bits_ > 0) {
        press_ms_ = MsAt(platform::GET_X_LPARAM(lparam));
        edit_pos_ = static_cast<uint32_t>(press_ms_);
        sel_start_ = sel_end_ = static_cast<int32_t>(press_ms_);
        selecting_ = true;
        // With the mouse captured, moves and the release still arrive when the pointer leaves the
        // window; MsAt clamps such positions to the sound.
        platform::SetCapture(hwnd);
        platform::SetFocus(hwnd);
        Repaint();
      }
      return 0;
    case platform::WM_MOUSEMOVE:
      if (selecting_) {
        const int64_t at = MsAt(platform::GET_X_LPARAM(lparam));
        // Ordering against the pressed point lets the selection be dragged to the left as well.
        sel_start_ = static_cast<int32_t>(std::min(press_ms_, at));
        sel_end_ = static_cast<int32_t>(std::max(press_ms_, at));
        Repaint();
      }
      return 0;
    case platform::WM_LBUTTONUP:
      if (selecting_) {
        selecting_ = false;
        // After a drag to the left the caret moves from the pressed point to the selection's
        // start: pressed at 3000 and released at 1000, it ends at 1000.
        if (sel_end_ > sel_start_) edit_pos_ = static_cast<uint32_t>(sel_start_);
        platform::ReleaseCapture();
        // Posted, so the host's handler runs after this message is done. A plain click is reported
        // too, with start and end equal.
        platform::PostMessage(hwnd, kMsgSelChanged, sel_start_, sel_end_);
      }
      return 0;
    case platform::WM_KEYDOWN:
    case platform::WM_KEYUP:
      // Keys belong to the host, as an ActiveX control hands them to its container.
      if (HWND parent = platform::GetParent(hwnd))
        platform::PostMessage(parent, message, wparam, lparam);
      return 0;
    case platform::WM_PAINT: {
      platform::PAINTSTRUCT ps;
      if (platform::Bitmap32* surface = platform::BeginPaint(hwnd, &ps)) Paint(surface);
      platform::EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return platform::DefWindowProc(hwnd, message, wparam, lparam);
  }
}

// Paints from back to front: background, centre line, selection, wave, cursor. Each layer covers
// the ones before it.
void Control::Paint(platform::Bitmap32* surface) {
  const int w = surface->width(), h = surface->height();
  platform::FillRect(surface, {0, 0, w, h}, platform::MakeArgb(255, 16, 24, 16));
  platform::DrawLine(surface, 0, h / 2.0, w, h / 2.0, platform::MakeArgb(255, 40, 90, 40));
  const int64_t length = LengthMs();
  // Besides leaving an empty sound blank, this keeps the divisions by span and w below from
  // dividing by zero.
  if (bits_ == 0 || length <= 0 || w <= 0) return;
  const int64_t span = view_ms_ > 0 ? view_ms_ : length;
  const int64_t from =
      view_ms_ > 0 ? std::max<int64_t>(0, std::min<int64_t>(sel_start_, length - view_ms_)) : 0;
  auto x_of = [&](int64_t ms) { return static_cast<int>((ms - from) * w / span); };
  if (sel_end_ > sel_start_) {
    platform::FillRect(surface, {x_of(sel_start_), 0, x_of(sel_end_), h},
                       platform::MakeArgb(255, 40, 60, 110));
  }
  if (draw_wave_) {
    const int align = BlockAlign();
    for (int x = 0; x < w; ++x) {
      const size_t a = Offset(from + static_cast<int64_t>(x) * span / w);
      // Zoomed in far enough, neighbouring columns fall on the same sample; each still covers at
      // least one.
      const size_t b = std::max(a + align, Offset(from + static_cast<int64_t>(x + 1) * span / w));
      // Starting both at 0 ties every column to the centre line, even where all its samples lie on
      // one side.
      int lo = 0, hi = 0;
      // Looks at about 64 samples a column, however long the sound is: 32000 bytes of 16-bit mono
      // are read every 500 bytes. Short columns read every sample. The step stays a multiple of
      // align, so each look lands on the first channel.
      const size_t step = std::max<size_t>(align, (b - a) / 64 / align * align);
      for (size_t at = a; at + align <= b && at + align <= data_.size(); at += step) {
        // 16-bit samples are put together low byte first. 8-bit ones are moved from a centre of
        // 128 to 0 and scaled to the same range, so 0 becomes -32768 and 255 becomes 32512.
        const int v = bits_ == 16 ? static_cast<int16_t>(static_cast<uint8_t>(data_[at]) |
                                                         (static_cast<uint8_t>(data_[at + 1]) << 8))
                                  : (static_cast<uint8_t>(data_[at]) - 128) * 256;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      // Scales full range to half the height, with y growing downwards: for h 200, a peak of 16384
      // is drawn at y 50.
      const int y0 = h / 2 - hi * (h / 2) / 32768, y1 = h / 2 - lo * (h / 2) / 32768;
      // At least one pixel high, so silence shows as a line.
      platform::FillRect(surface, {x, y0, x + 1, std::max(y0 + 1, y1)},
                         platform::MakeArgb(255, 80, 220, 90));
    }
  }
  // -1 stands for no cursor; as from is never negative, the range test below then draws nothing.
  int64_t cursor = -1;
  // A paused recording has the paused status too but no output device, so it falls through to the
  // edit position.
  if ((status_ == kStatusPlaying || status_ == kStatusPaused) && out_)
    cursor = play_from_ms_ + static_cast<int64_t>(out_->PositionMs());
  else if (edit_pos_ != kNoEditPos)
    cursor = edit_pos_;
  if (cursor >= from && cursor <= from + span) {
    platform::FillRect(surface, {x_of(cursor), 0, x_of(cursor) + 1, h},
                       platform::MakeArgb(255, 255, 255, 255));
  }
}

}  // namespace
}  // namespace sonax2

extern "C" __attribute__((visibility("default"))) sonax2::ISonaX2* SonaX2CreateControl(
    platform::HWND parent, int x, int y, int width, int height) {
  // No exception may leave through the C interface; the host gets nullptr instead.
  try {
    auto control = std::make_unique<sonax2::Control>();
    if (!control->Create(parent, x, y, width, height)) {
      // Release deletes the object itself, so the unique_ptr must give it up first or it would be
      // deleted twice. It also takes back the window count that Create raised.
      control.release()->Release();
      return nullptr;
    }
    return control.release();
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  constexpr int32_t kSelfRegClassError = static_cast<int32_t>(0x80040201u);
  // The address of a static in this library is what lets ModulePath find the library's own file
  // and not the host program's.
  static const char anchor = 0;
  const std::string self = platform::ModulePath(&anchor);
  if (self.empty()) return kSelfRegClassError;
  return platform::RegSetString(platform::RegRoot::kCurrentUser, sonax2::kClassKey, "", self) ==
                 platform::ERROR_SUCCESS
             ? 0
             : kSelfRegClassError;
}
