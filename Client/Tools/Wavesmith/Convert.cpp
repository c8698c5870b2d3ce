/*
 * Converts a sound file to the working format and shows the progress in a modal dialog. Execute
 * resets the shared state, starts a worker thread that runs ConvertToWorkFormat, and polls it with
 * a window timer. The two threads meet only in the atomics `progress_`, `stop_`, `done_` and
 * `ok_`, so controls are touched from the window's thread alone. Finish joins the worker before it
 * closes the dialog, and the captured `this` stays valid because the destructor joins too.
 */
#include "Convert.h"

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <vector>

#include "Dialogs.h"
#include "Util.h"
#include "platform/audio_codec.h"
#include "platform/paths.h"
#include "platform/window.h"

namespace wavesmith {

namespace {

constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kProbeBytes = 256 * 1024;
constexpr platform::UINT kPollTimer = 1, kFinishTimer = 2, kStartFailTimer = 3;
constexpr platform::UINT kPollMs = 20, kFinishMs = 1000, kStartFailMs = 500;
constexpr int64_t kSmallSourceBytes = 40000;

bool Stopped(const ConvertJob& job) { return job.stop && job.stop->load(); }

void Pause(const ConvertJob& job) {
  if (job.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(job.pause_ms));
}

}  // namespace

int ProbeMp3Rate(const std::string& path) {
  // A few frames at the start tell the rate; only a regular file is read.
  const std::string native = platform::NativeName(path);
  if (!platform::FileExists(native)) return 0;
  std::string bytes(kProbeBytes, '\0');
  std::ifstream in(native, std::ios::binary);
  // A file shorter than the probe size is normal: the read stops early and `gcount` gives the
  // length to keep.
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  platform::PcmSound pcm;
  if (!platform::DecodeMp3(bytes, &pcm)) return 0;
  return pcm.sample_rate;
}

// Small sources get the longer pause per block. A WAV of 15,999,999 bytes pauses 10 ms, one of
// 16,000,000 bytes 1 ms.
int ConvertPauseMs(Conversion conversion, int64_t bytes) {
  if (conversion == Conversion::kWav && bytes < 16000000) return 10;
  if (conversion == Conversion::kMp3 && bytes < 2000000) return 50;
  return 1;
}

bool ConvertToWorkFormat(const ConvertJob& job, std::string* error) {
  std::string bytes, why;
  platform::PcmSound pcm;
  if (!platform::ReadRegularFile(platform::NativeName(job.source), platform::kMaxSoundFileBytes,
                                 &bytes, &why)) {
    if (error) *error = why;
    return false;
  }
  const bool decoded = job.conversion == Conversion::kMp3 ? platform::DecodeMp3(bytes, &pcm, &why)
                                                          : platform::DecodeWav(bytes, &pcm, &why);
  // The file's bytes are released before the float buffers are allocated, which keeps the peak
  // memory down.
  bytes.clear();
  bytes.shrink_to_fit();
  if (!decoded || pcm.channels <= 0 || pcm.sample_rate <= 0) {
    if (error) *error = decoded ? "no sound" : why;
    return false;
  }
  // One channel first: the resampler then has a half (or less) of the work.
  const size_t frames = pcm.Frames();
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    // The channels are averaged and scaled to -1..1. A stereo frame of 16384 and 0 gives 16384 /
    // 65536 = 0.25.
    int sum = 0;
    for (int c = 0; c < pcm.channels; ++c) sum += pcm.samples[i * pcm.channels + c];
    mono[i] = static_cast<float>(sum) / (32768.0f * pcm.channels);
  }
  // Source bytes become frames at two bytes per sample: stereo gives 65536 / 4 = 16384 frames. The
  // lower bound of 1 keeps the loop moving however many channels there are.
  const size_t block = std::max<size_t>(1, kBlockBytes / (2 * static_cast<size_t>(pcm.channels)));
  pcm.samples.clear();
  pcm.samples.shrink_to_fit();

  std::vector<float> out;
  // Output rate over input rate, as libsamplerate expects: 8000 Hz gives 2.0, 48000 Hz gives one
  // third.
  const double ratio = static_cast<double>(kWorkRate) / pcm.sample_rate;
  if (pcm.sample_rate == kWorkRate) {
    out = std::move(mono);
  } else {
    int rc = 0;
    SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, 1, &rc);
    if (!state) {
      if (error) *error = src_strerror(rc);
      return false;
    }
    out.reserve(static_cast<size_t>(std::ceil(frames * ratio)) + 64);
    // Room for one resampled block plus a margin. Mono at 44100 Hz has blocks of 32768 frames, so
    // 11889 + 256 = 12145 floats.
    std::vector<float> chunk(static_cast<size_t>(std::ceil(block * ratio)) + 256);
    size_t pos = 0;
    for (;;) {
      if (Stopped(job)) {
        src_delete(state);
        if (error) *error = "stopped";
        return false;
      }
      SRC_DATA d{};
      const size_t n = std::min(block, frames - pos);
      d.data_in = mono.data() + pos;
      d.input_frames = static_cast<long>(n);
      d.data_out = chunk.data();
      d.output_frames = static_cast<long>(chunk.size());
      d.src_ratio = ratio;
      // Once set, this stays 1 in the later rounds, where `n` may be 0. Those rounds drain the
      // filter's tail, and the loop ends when a call neither takes nor gives frames.
      d.end_of_input = pos + n >= frames ? 1 : 0;
      rc = src_process(state, &d);
      if (rc != 0) {
        src_delete(state);
        if (error) *error = src_strerror(rc);
        return false;
      }
      out.insert(out.end(), chunk.begin(), chunk.begin() + d.output_frames_gen);
      // The resampler may take fewer frames than offered, so the position moves by what it really
      // used.
      pos += static_cast<size_t>(d.input_frames_used);
      if (job.progress && frames > 0) job.progress(static_cast<int>(pos * 100 / frames));
      if (d.end_of_input && d.input_frames_used == 0 && d.output_frames_gen == 0) break;
      Pause(job);
    }
    src_delete(state);
  }
  // The last look at the stop flag, also for sources that skipped the resampler. After this point
  // the target is written even if a stop arrives.
  if (Stopped(job)) {
    if (error) *error = "stopped";
    return false;
  }
  std::string data(out.size() * 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    // Clamping comes before rounding because 1.0 scales to 32768, one above the 16-bit maximum.
    // The low byte is stored first, as WAV requires.
    const long v = std::lround(std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f));
    data[2 * i] = static_cast<char>(v & 0xFF);
    data[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  if (job.progress) job.progress(100);
  return platform::WriteSoundFile(job.target, platform::BuildWav(kWorkRate, 1, kWorkBits, data),
                                  error);
}

// ---- TConvertForm ----

TConvertForm::TConvertForm() : Form("TConvertForm", 360, 110) {
  using platform::ui::Button;
  using platform::ui::Label;
  Add<Label>("Image1", {0, 0, 360, 110});
  label_ = Add<Label>("Label1", {20, 30, 340, 54});
  label_->SetText("正在打开，请稍候...");
  bar_ = Add<platform::ui::Progress>("ProgressBar1", {20, 64, 340, 80});
  auto* close = Add<Button>("Image2", {330, 4, 356, 26});
  close->SetText("×");
  close->On("click", [this](const platform::ui::Notification&) { Finish(kConvertAbort); });
}

// Destroying a joinable std::thread would terminate the program, so the worker is stopped and
// joined here.
TConvertForm::~TConvertForm() { StopWriter(true); }

void TConvertForm::SetMessage(const std::string& text) { label_->SetText(text); }

// Returns false before any thread exists if a path is empty, the source is missing or an MP3
// cannot be probed. The job is copied into the thread, but its stop flag and progress callback
// still refer to this form.
bool TConvertForm::Start() {
  if (source.empty() || target.empty() || !platform::FileExists(platform::NativeName(source)))
    return false;
  if (conversion == Conversion::kMp3 && ProbeMp3Rate(source) == 0) return false;
  source_bytes_ = FileSizeOf(source);
  ConvertJob job;
  job.source = source;
  job.target = target;
  job.conversion = conversion;
  job.pause_ms = pauses ? ConvertPauseMs(conversion, source_bytes_) : 0;
  job.progress = [this](int p) { progress_ = p; };
  job.stop = &stop_;
  worker_ = std::thread([this, job] {
    // `ok_` is stored before `done_`, so a Poll that sees `done_` also sees the final result.
    ok_ = ConvertToWorkFormat(job);
    done_ = true;
  });
  return true;
}

// Joins in both cases; without `abort` it blocks until the conversion has ended by itself.
// Repeated calls do nothing more, since the thread is no longer joinable.
void TConvertForm::StopWriter(bool abort) {
  if (abort) stop_ = true;
  if (worker_.joinable()) worker_.join();
}

void TConvertForm::Finish(int result) {
  KillFormTimer(kPollTimer);
  KillFormTimer(kFinishTimer);
  KillFormTimer(kStartFailTimer);
  // An abort stops the writer, which then leaves no target; any other end lets it finish so
  // that the target is whole.
  StopWriter(result == kConvertAbort);
  // The finish timer reports OK without knowing the outcome, so the result is corrected once the
  // worker has been joined.
  if (result == kConvertOk && !ok_) result = kConvertCancel;
  result_ = result;
  Close(result);
}

void TConvertForm::Poll() {
  bar_->SetValue(progress_);
  if (done_) {
    if (!ok_) ShowMsg(kConvertErrorText);
    Finish(ok_ ? kConvertOk : kConvertCancel);
    return;
  }
  // A small source past 90 percent gets a second way to end, besides `done_`. `finishing_` keeps
  // later polls from arming the timer again.
  if (source_bytes_ < kSmallSourceBytes && progress_ > 90 && !finishing_) {
    armed_progress_ = progress_;
    finishing_ = true;
    SetFormTimer(kFinishTimer, kFinishMs, [this] {
      if (progress_ - armed_progress_ > 14) return;
      Finish(kConvertOk);
    });
  }
}

// Everything a former run left behind is reset before Start, so one form can convert several times
// while keeping its window.
int TConvertForm::Execute() {
  stop_ = false;
  done_ = ok_ = false;
  progress_ = 0;
  finishing_ = false;
  result_ = kConvertCancel;
  if (!GetHWND()) {
    if (!Create(nullptr, "正在转换", platform::WS_POPUP, 0)) return kConvertCancel;
    platform::RECT client;
    platform::GetClientRect(hwnd_, &client);
    platform::SetWindowRgn(hwnd_, {1, 0, client.width(), client.height() + 1}, 5, 5, false);
  }
  CenterWindow();
  if (Start()) {
    SetFormTimer(kPollTimer, kPollMs, [this] { Poll(); });
  } else {
    // Finish is called from a timer so that the modal loop is already running when it closes the
    // dialog.
    SetFormTimer(kStartFailTimer, kStartFailMs, [this] { Finish(kConvertCancel); });
  }
  CallDialogHook(*this);
  const int code = ShowModal();
  // Covers a modal loop that ended without Finish; after Finish there is nothing left to join.
  StopWriter(true);
  if (code != kConvertOk && code != kConvertAbort) return kConvertCancel;
  return code;
}

}  // namespace wavesmith
