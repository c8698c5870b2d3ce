#include "uCmdTts.h"

#include <mutex>

#include "Zultts.h"
#include "platform/text.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"
#include "uWorkerThreads.h"

namespace taskverbs {

namespace {
// Zultts keeps one SDK session and one answer text for the whole process.
std::mutex& TtsLock() {
  static std::mutex* lock = KeptUntilUnload(new std::mutex);  // outlives every command
  return *lock;
}
}  // namespace

TCmdText2Speech::TCmdText2Speech(const std::u16string& CmdArgs)
    : TCmdBase("TCmdText2Speech", CmdArgs), synthJson(CmdArgs) {
  TtsLock();
  // A request that is not JSON still goes to the library, which answers "" for it.
  try {
    TJsonDocument doc;
    ParseJson(CmdArgs, doc);
    if (doc.IsObject()) savePath = TJsonUtil::GetString(doc, u"SavePath", u"");
  } catch (const std::exception&) {
    savePath.clear();
  }
}

std::u16string TCmdText2Speech::Execute() {
  TDoneGuard done(FIsInCmd);
  const std::string request = platform::WideCharToMultiByte(platform::CP_ACP, synthJson);
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(TtsLock());
    const char* text = ZULTextToSpeech(request.c_str());
    answer = text ? text : "";  // copied while the library still owns it
  }
  const std::u16string result = platform::MultiByteToWideChar(platform::CP_ACP, answer);
  if (!savePath.empty()) {
    WriteUtf8TextFile(savePath, result);
    return u"true";
  }
  return result;
}

std::u16string TCmdInitTTS::Execute() {
  TDoneGuard done(FIsInCmd);
  return u"true";
}

std::u16string TCmdFiniTTS::Execute() {
  TDoneGuard done(FIsInCmd);
  return u"true";
}

}  // namespace taskverbs
