#pragma once
// Turning a WAV or MP3 file into the working format (PCM, 16 bits, 16000 Hz, one channel):
// decode, reduce to one channel, resample with libsamplerate's best sinc, write the WAV. The
// work runs on a worker thread; the conversion dialog watches it from the window's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui.h"

namespace wavesmith {

constexpr int kWorkRate = 16000, kWorkBits = 16;
enum class Conversion { kWav, kMp3 };

// The MP3's sample rate; 0 when it cannot be read as MP3.
int ProbeMp3Rate(const std::string& path);

// Converts `source` into `target` (replaced only by a whole file; nothing is left behind on
// failure or stop). `pause_ms` is slept after each 64 KiB of source; `progress` (0..100)
// is called from the converting thread; `stop` ends the work early (false comes back).
struct ConvertJob {
  std::string source, target;
  Conversion conversion = Conversion::kWav;
  int pause_ms = 0;
  std::function<void(int)> progress;
  const std::atomic<bool>* stop = nullptr;
};
bool ConvertToWorkFormat(const ConvertJob& job, std::string* error = nullptr);

// The block pause of the converting thread for a source of `bytes`.
int ConvertPauseMs(Conversion conversion, int64_t bytes);

constexpr int kConvertOk = 1, kConvertCancel = 2, kConvertAbort = 3;
constexpr char kConvertErrorText[] = "程序出现内部错误。转换出错。";

class TConvertForm : public platform::ui::Form {
 public:
  TConvertForm();
  ~TConvertForm() override;
  std::string source, target;
  Conversion conversion = Conversion::kWav;
  int target_rate = kWorkRate, target_bits = kWorkBits;
  // Tests turn the block pauses off (benchmarks) or keep them.
  bool pauses = true;
  void SetMessage(const std::string& text);
  // Shows the dialog modally and converts: kConvertOk, kConvertCancel or kConvertAbort.
  int Execute();

 private:
  bool Start();
  void StopWriter(bool abort);
  void Poll();
  void Finish(int result);
  platform::ui::Label* label_ = nullptr;
  platform::ui::Progress* bar_ = nullptr;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> ok_{false};
  std::atomic<int> progress_{0};
  int armed_progress_ = -1;
  bool finishing_ = false;
  int64_t source_bytes_ = 0;
  int result_ = kConvertCancel;
};

}  // namespace wavesmith
