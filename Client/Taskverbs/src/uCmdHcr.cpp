#include "uCmdHcr.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/library.h"
#include "platform/text.h"
#include "uLogger.h"
#include "uMediaLibs.h"
#include "uScriptEvent.h"
#include "uWorkerThreads.h"

namespace taskverbs {

namespace {

using TInit = int (*)();
using TRecognizeJSON = char* (*)(const char*);
using TPinyin2HZ = char* (*)(const char16_t*);

// penlorehcr and the engine behind it keep one global state: the one-time Init and every call
// run under this lock. The library stays loaded until this module unloads.
struct THcrState {
  std::mutex Lock;
  bool HcrInited = false;
  int HcrInitCode = 0;
  std::unique_ptr<platform::Library> Lib;
  TRecognizeJSON RecognizeJSON = nullptr;
  TPinyin2HZ Pinyin2HZ = nullptr;
};

THcrState& Hcr() {
  static THcrState* state = KeptUntilUnload(new THcrState);  // outlives every command
  return *state;
}

// Lock held. Runs penlorehcr's Init once per process; a failure is not retried.
void EnsureInit(THcrState& s, bool log) {
  if (s.HcrInited) return;
  std::string error;
  s.Lib = platform::Library::Load("penlorehcr.dll", MediaLibraryDir(), &error);
  TInit init = s.Lib ? s.Lib->Function<TInit>("Init") : nullptr;
  if (s.Lib) {
    s.RecognizeJSON = s.Lib->Function<TRecognizeJSON>("RecognizeJSON");
    s.Pinyin2HZ = s.Lib->Function<TPinyin2HZ>("Pinyin2HZ");
  }
  if (!init || !s.RecognizeJSON || !s.Pinyin2HZ) {
    LoggerError("penlorehcr load failed: %s", error.c_str());
    s.HcrInitCode = 2;  // as penlorehcr itself answers for a missing engine
  } else {
    s.HcrInitCode = init();
  }
  if (log) LoggerVerbose("HCR init ret: %s", std::to_string(s.HcrInitCode).c_str());
  s.HcrInited = true;
}

// Takes a malloc'ed ANSI answer of the library (NULL: nothing).
std::u16string TakeAnswer(char* text) {
  if (!text) return u"";
  std::u16string result = platform::MultiByteToWideChar(platform::CP_ACP, text);
  std::free(text);
  return result;
}

}  // namespace

std::u16string HcrResultText(int Code, const std::u16string& Text) {
  std::u16string result = u"{\"ret\":" + platform::Utf8ToUtf16(std::to_string(Code));
  if (Code != 0)
    result += u" }";
  else
    result += u", \"data\":" + WriteEventString(Text) + u"}";
  return platform::MultiByteToWideChar(platform::CP_ACP,
                                       platform::WideCharToMultiByte(platform::CP_ACP, result));
}

std::u16string TCmdHcr::Execute() {
  TDoneGuard done(FIsInCmd);
  THcrState& s = Hcr();
  std::lock_guard<std::mutex> lock(s.Lock);
  EnsureInit(s, true);
  LoggerVerbose("%s", platform::Utf16ToUtf8(jsonParam).c_str());
  if (s.HcrInitCode != 0) return HcrResultText(s.HcrInitCode, u"");
  const std::string request = platform::WideCharToMultiByte(platform::CP_ACP, jsonParam);
  return HcrResultText(0, TakeAnswer(s.RecognizeJSON(request.c_str())));
}

std::u16string TCmdPy2HZ::Execute() {
  TDoneGuard done(FIsInCmd);
  THcrState& s = Hcr();
  std::lock_guard<std::mutex> lock(s.Lock);
  EnsureInit(s, false);
  if (s.HcrInitCode != 0) return HcrResultText(s.HcrInitCode, u"");
  return HcrResultText(0, TakeAnswer(s.Pinyin2HZ(py.c_str())));
}

}  // namespace taskverbs
