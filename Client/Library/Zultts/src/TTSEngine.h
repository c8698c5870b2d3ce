#pragma once
// The speech engine: logs in to the SDK once, runs one SDK session per request and keeps the
// answer text of the last request.
#include <string>

namespace zul::tts {

class TTSEngine {
 public:
  // Created on first use, which logs in to the SDK.
  static TTSEngine& Instance();
  virtual ~TTSEngine();  // logs out of the SDK

  TTSEngine(const TTSEngine&) = delete;
  TTSEngine& operator=(const TTSEngine&) = delete;

  // Speaks the request into its WAV file. The answer text on success, nullptr on failure;
  // the text stays valid until the next call.
  const char* Speak(const std::string& request_json);

 private:
  TTSEngine();
  // 0 on success; -1 or the SDK's error code otherwise.
  int Synthesize(const std::string& params, const std::string& wav_path, const std::string& text);

  std::string result_;
};

}  // namespace zul::tts
