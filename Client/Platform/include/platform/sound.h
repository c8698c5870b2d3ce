#pragma once
// Sound devices in place of waveOut/waveIn: PCM output and input with a position clock.
//
// The backend is the null device: output consumes what is written at the playback rate and
// keeps time as a sound card would, input delivers silence at the capture rate. It is what
// runs without a sound card (CI, tests); no real backend is built yet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct SoundFormat {
  int sample_rate = 16000;  // frames per second
  int channels = 1;
  int bits = 16;  // 8 or 16
  int BytesPerFrame() const { return channels * bits / 8; }
  int BytesPerSecond() const { return sample_rate * BytesPerFrame(); }
  bool Valid() const;
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;  // stops at once
  // Queues PCM; blocks while the device buffer is full (also while paused). False after
  // Stop or for a partial frame.
  virtual bool Write(const void* data, size_t bytes) = 0;
  // Waits until everything written has been played; false when stopped first.
  virtual bool Drain() = 0;
  // Milliseconds played since Open.
  virtual uint64_t PositionMs() const = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Discards what is queued and wakes a blocked Write or Drain; the device stays stopped.
  virtual void Stop() = 0;
  virtual const SoundFormat& Format() const = 0;
};

class SoundInput {
 public:
  virtual ~SoundInput() = default;
  // Fills `data` with the next `bytes` of capture (whole frames), blocking until they have
  // been recorded. Returns the bytes delivered: 0 after Stop.
  virtual size_t Read(void* data, size_t bytes) = 0;
  // Milliseconds captured since Open.
  virtual uint64_t PositionMs() const = 0;
  // Wakes a blocked Read; later reads return 0.
  virtual void Stop() = 0;
  virtual const SoundFormat& Format() const = 0;
};

// nullptr (with a message in `error`) for an invalid format.
std::unique_ptr<SoundOutput> OpenSoundOutput(const SoundFormat& format,
                                             std::string* error = nullptr);
std::unique_ptr<SoundInput> OpenSoundInput(const SoundFormat& format, std::string* error = nullptr);

// Number of sound output devices (waveOutGetNumDevs): 1 for the null device, 0 when
// VANTREL_SOUND_DEVICES is "0" (tests of the no-device road).
unsigned waveOutGetNumDevs();

}  // namespace platform
