#pragma once
// Sound devices in place of waveOut/waveIn: PCM output and input with a position clock.
//
// Two backends, chosen at each open by VANTREL_SOUND:
//   unset or pulse  the desktop's sound server (PulseAudio, or PipeWire through
//                   pipewire-pulse): output to the default sink, input from the default
//                   source; without a server answering nothing opens;
//   silent (null)   a silent device, only when asked for (tests): output consumes what is
//                   written at the playback rate and keeps time as a sound card would, input
//                   delivers silence at the capture rate.
// Which backend runs, or that no server answers, goes to stderr once (again only when that
// changes).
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
  // Stop, for a partial frame, or once the device has dropped the stream (server gone,
  // device unplugged).
  virtual bool Write(const void* data, size_t bytes) = 0;
  // Waits until everything written has been played: heard, not only handed to the sink, so
  // that a Stop after it takes nothing back. False when stopped or dropped first.
  virtual bool Drain() = 0;
  // Milliseconds heard since Open (the device's clock, not what was written).
  virtual uint64_t PositionMs() const = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Discards what is queued and wakes a blocked Write or Drain; the device stays stopped.
  virtual void Stop() = 0;
  virtual const SoundFormat& Format() const = 0;
  // Times the device ran out of data while playing (a writer too slow); for measurements.
  virtual uint64_t Underruns() const { return 0; }
};

class SoundInput {
 public:
  virtual ~SoundInput() = default;
  // Fills `data` with the next `bytes` of capture (whole frames), blocking until they have
  // been recorded. Returns the bytes delivered: 0 after Stop; fewer once the device has
  // dropped the stream, then 0.
  virtual size_t Read(void* data, size_t bytes) = 0;
  // Milliseconds captured since Open.
  virtual uint64_t PositionMs() const = 0;
  // Wakes a blocked Read; later reads return 0.
  virtual void Stop() = 0;
  virtual const SoundFormat& Format() const = 0;
};

// nullptr (with a message in `error`) for an invalid format, when no sound server answers, or
// when the server refuses the stream.
std::unique_ptr<SoundOutput> OpenSoundOutput(const SoundFormat& format,
                                             std::string* error = nullptr);
std::unique_ptr<SoundInput> OpenSoundInput(const SoundFormat& format, std::string* error = nullptr);

// Number of sound output devices (waveOutGetNumDevs): the server's sinks, 0 when no server
// answers; 1 for the silent device.
unsigned waveOutGetNumDevs();

}  // namespace platform
