#include "TTSEngine.h"

#include <chrono>
#include <thread>

#include "NeskImptr.h"
#include "TtsRequest.h"
#include "WavFile.h"
#include "platform/text.h"

namespace zul::tts {
namespace {

constexpr int kSynthFinished = 2;

}  // namespace

TTSEngine& TTSEngine::Instance() {
  static TTSEngine engine;
  return engine;
}

// The loader comes to life inside this constructor, so it outlives the engine and the SDK is
// still loaded when the destructor logs out.
TTSEngine::TTSEngine() { Ulma::Core::NeskImptr::Instance().TTSInit(NeskInitConfigs().c_str()); }

TTSEngine::~TTSEngine() { Ulma::Core::NeskImptr::Instance().TTSFini(); }

const char* TTSEngine::Speak(const std::string& request_json) {
  TtsRequest request = ParseTtsRequest(request_json);
  if (!SessionValuesAreSafe(request)) return nullptr;
  // Paths arrive in the ANSI code page; the file system speaks UTF-8.
  std::string path = platform::AnsiToUtf8(request.AudioPath);
  if (Synthesize(BuildSessionParams(request), path, request.SynthText) != 0) return nullptr;
  result_ = CleanResultText(result_);
  return result_.c_str();
}

int TTSEngine::Synthesize(const std::string& params, const std::string& wav_path,
                          const std::string& text) {
  if (text.empty() || wav_path.empty()) return -1;
  WavFile wav;
  if (!wav.Open(wav_path)) return -1;

  Ulma::Core::NeskImptr& sdk = Ulma::Core::NeskImptr::Instance();
  int error = 0;
  std::string session = sdk.SessionBegin(params.c_str(), &error);
  if (error != 0) return -1;

  if (sdk.TextPut(session, text) != 0) {
    sdk.SessionEnd(session, "TextPutError");
    return -1;
  }

  result_ = "[";
  int status = 0;
  while (status != kSynthFinished) {
    unsigned int bytes = 0;
    error = 0;
    const void* audio = sdk.AudioGet(session, &bytes, &status, &error);
    std::string info = bytes > 0 ? sdk.AudioInfo(session) : std::string();
    if (error == 0 && bytes > 0 && !audio) error = -1;  // a count without data
    if (error != 0) {
      sdk.SessionEnd(session, "AuditoGetError");
      return error;
    }
    if (info.find("ced") != std::string::npos) result_ += info + ",";
    if (!wav.Append(audio, bytes)) {
      sdk.SessionEnd(session, "AuditoGetError");
      return -1;
    }
    // An SDK still synthesising hands out nothing for a while: give it the processor.
    if (bytes == 0 && status != kSynthFinished)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!wav.Commit()) {
    sdk.SessionEnd(session, "AuditoGetError");
    return -1;
  }

  int rc = sdk.SessionEnd(session, "Normal");
  if (result_.size() > 1 && result_.back() == ',') result_.pop_back();
  result_ += "]";
  return rc;
}

}  // namespace zul::tts
