// The choice of sound backend, and the silent (null) sound device: a clock that plays or
// records at the format's rate. Output keeps a buffer of kBufferMs; a writer waits until the clock
// has played enough to make room.
#include "platform/sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sound_internal.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBufferMs = 100;

// Frames elapsed on a pausable clock.
class FrameClock {
 public:
  explicit FrameClock(int rate) : rate_(rate), start_(Clock::now()) {}
  uint64_t Frames(Clock::time_point now) const {
    auto run = accumulated_;
    if (!paused_) run += now - start_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(run).count() * rate_ / 1000000);
  }
  Clock::time_point WhenFrames(uint64_t frames) const {  // not paused
    const auto needed = std::chrono::microseconds(frames * 1000000 / rate_ + 1);
    return start_ + (needed - std::chrono::duration_cast<std::chrono::microseconds>(accumulated_));
  }
  void Pause(Clock::time_point now) {
    if (paused_) return;
    accumulated_ += now - start_;
    paused_ = true;
  }
  void Resume(Clock::time_point now) {
    if (!paused_) return;
    start_ = now;
    paused_ = false;
  }
  bool paused() const { return paused_; }

 private:
  int rate_;
  Clock::time_point start_;
  Clock::duration accumulated_{0};
  bool paused_ = false;
};

class NullOutput : public SoundOutput {
 public:
  explicit NullOutput(const SoundFormat& f) : format_(f), clock_(f.sample_rate) {}
  ~NullOutput() override { Stop(); }

  bool Write(const void*, size_t bytes) override {
    const size_t frame = static_cast<size_t>(format_.BytesPerFrame());
    if (bytes % frame) return false;
    uint64_t frames = bytes / frame;
    const uint64_t capacity = std::max<uint64_t>(1, format_.sample_rate * kBufferMs / 1000);
    std::unique_lock<std::mutex> lock(mu_);
    // After an underrun the device starts again from the new data, not from the old clock.
    if (!stopped_ && !clock_.paused() && Played() >= written_) {
      clock_ = FrameClock(format_.sample_rate);
      base_ = written_;
    }
    while (frames > 0) {
      if (stopped_) return false;
      const uint64_t played = Played();
      const uint64_t queued = written_ - played;
      if (queued < capacity) {
        const uint64_t take = std::min(frames, capacity - queued);
        written_ += take;
        frames -= take;
        continue;
      }
      WaitForClock(lock, written_ - capacity + 1);
    }
    return true;
  }

  bool Drain() override {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopped_ && Played() < written_) WaitForClock(lock, written_);
    return !stopped_;
  }

  uint64_t PositionMs() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return Played() * 1000 / format_.sample_rate;
  }

  void Pause() override {
    std::lock_guard<std::mutex> lock(mu_);
    frozen_ = Played();
    clock_.Pause(Clock::now());
    cv_.notify_all();
  }

  void Resume() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!clock_.paused()) return;
    // The clock counts from the frame where it stopped.
    clock_ = FrameClock(format_.sample_rate);
    base_ = frozen_;
    cv_.notify_all();
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) {
      frozen_ = Played();
      stopped_ = true;
    }
    cv_.notify_all();
  }

  const SoundFormat& Format() const override { return format_; }

 private:
  // Lock held. Frames played so far: the clock, never beyond what was written.
  uint64_t Played() const {
    if (stopped_ || clock_.paused()) return frozen_;
    return std::min(written_, base_ + clock_.Frames(Clock::now()));
  }

  // Lock held. Sleeps until the clock reaches `frames` or something changes.
  void WaitForClock(std::unique_lock<std::mutex>& lock, uint64_t frames) {
    if (clock_.paused()) {
      cv_.wait(lock);
      return;
    }
    cv_.wait_until(lock, clock_.WhenFrames(frames > base_ ? frames - base_ : 0));
  }

  SoundFormat format_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  FrameClock clock_;
  uint64_t base_ = 0;     // frames played before the clock last started
  uint64_t written_ = 0;  // frames written
  uint64_t frozen_ = 0;   // the position while paused or stopped
  bool stopped_ = false;
};

class NullInput : public SoundInput {
 public:
  explicit NullInput(const SoundFormat& f) : format_(f), clock_(f.sample_rate) {}
  ~NullInput() override { Stop(); }

  size_t Read(void* data, size_t bytes) override {
    const size_t frame = static_cast<size_t>(format_.BytesPerFrame());
    const uint64_t frames = bytes / frame;
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t target = delivered_ + frames;
    while (!stopped_ && clock_.Frames(Clock::now()) < target)
      cv_.wait_until(lock, clock_.WhenFrames(target));
    if (stopped_) return 0;
    delivered_ = target;
    // Silence: 0 for 16-bit samples, the mid value 128 for unsigned 8-bit ones.
    std::memset(data, format_.bits == 8 ? 0x80 : 0, frames * frame);
    return frames * frame;
  }

  uint64_t PositionMs() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return delivered_ * 1000 / format_.sample_rate;
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

  const SoundFormat& Format() const override { return format_; }

 private:
  SoundFormat format_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  FrameClock clock_;
  uint64_t delivered_ = 0;
  bool stopped_ = false;
};

bool CheckFormat(const SoundFormat& format, std::string* error) {
  if (format.Valid()) return true;
  if (error) *error = "unsupported sound format";
  return false;
}

// The silent device only when asked for: a recording of silence would replace a person's
// take and a play that nobody hears would pass for one heard.
enum class Choice { kServer, kSilent };

Choice ChosenBackend() {
  const char* value = std::getenv("VANTREL_SOUND");
  if (!value || !*value || std::strcmp(value, "pulse") == 0) return Choice::kServer;
  if (std::strcmp(value, "silent") == 0 || std::strcmp(value, "null") == 0) return Choice::kSilent;
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fprintf(stderr,
                 "sound: VANTREL_SOUND=%s is neither pulse nor silent; using the sound server\n",
                 value);
  return Choice::kServer;
}

// Tells on stderr which device sound goes to, or that no server answers: the first time, and
// again whenever that changes.
void Announce(Choice choice, bool answered, const std::string& why) {
  const int state = choice == Choice::kSilent ? 2 : answered ? 1 : 0;
  static std::atomic<int> last{-1};
  if (last.exchange(state) == state) return;
  if (choice == Choice::kSilent)
    std::fprintf(stderr,
                 "sound: playing and recording through the silent device (VANTREL_SOUND)\n");
  else if (answered)
    std::fprintf(stderr, "sound: playing and recording through the sound server\n");
  else
    std::fprintf(stderr, "sound: no sound server answers (%s): nothing plays or records\n",
                 why.c_str());
}

// Opens through the server, or the silent device when asked for.
template <typename Stream, typename Silent, typename OpenPulse>
std::unique_ptr<Stream> Open(const SoundFormat& format, std::string* error, OpenPulse open_pulse) {
  if (!CheckFormat(format, error)) return nullptr;
  const Choice choice = ChosenBackend();
  if (choice == Choice::kSilent) {
    Announce(choice, false, "");
    return std::make_unique<Silent>(format);
  }
  std::string why;
  bool answered = false;
  auto stream = open_pulse(format, &why, &answered);
  Announce(choice, answered, why);
  if (!stream && error) *error = (answered ? "sound server: " : "no sound server answers: ") + why;
  return stream;
}

}  // namespace

bool SoundFormat::Valid() const {
  return sample_rate >= 1000 && sample_rate <= 384000 && channels >= 1 && channels <= 8 &&
         (bits == 8 || bits == 16);
}

std::unique_ptr<SoundOutput> OpenSoundOutput(const SoundFormat& format, std::string* error) {
  return Open<SoundOutput, NullOutput>(format, error, sound_pulse::OpenOutput);
}

std::unique_ptr<SoundInput> OpenSoundInput(const SoundFormat& format, std::string* error) {
  return Open<SoundInput, NullInput>(format, error, sound_pulse::OpenInput);
}

unsigned waveOutGetNumDevs() {
  if (ChosenBackend() == Choice::kSilent) return 1;
  std::string why;
  const int sinks = sound_pulse::SinkCount(&why);
  return sinks > 0 ? static_cast<unsigned>(sinks) : 0;  // no server: no device
}

}  // namespace platform
