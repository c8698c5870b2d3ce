#include "Zultts.h"

#include <mutex>
#include <string>

#include "TTSEngine.h"

namespace {

// One SDK session at a time, and the answer text is shared.
std::mutex& RequestLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

extern "C" const char* ZULTextToSpeech(const char* request) {
  static const char kEmpty[] = "";
  std::lock_guard<std::mutex> guard(RequestLock());
  try {
    const char* result = zul::tts::TTSEngine::Instance().Speak(request ? request : "");
    return result ? result : kEmpty;
  } catch (...) {  // nothing crosses the C boundary
    return kEmpty;
  }
}
