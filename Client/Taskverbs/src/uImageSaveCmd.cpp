/*
 * Downloads a picture into a file on the calling thread, and answers the Base64 command with a
 * fixed text without using its argument.
 */
#include "uImageSaveCmd.h"

#include "uCommUtil.h"
#include "uLogger.h"
#include "uNetUtil.h"

namespace taskverbs {

TCmdSaveImageFromUrl::TCmdSaveImageFromUrl(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSaveImageFromUrl", CmdArgs), FParam(CmdArgs) {}

std::u16string TCmdSaveImageFromUrl::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(FParam, u"|");
  // Needs exactly one separator: a URL or path containing "|" itself yields more than two items
  // and is refused before any download.
  if (items.size() != 2) return u"";
  try {
    // The target path doubles as the success value.
    return HttpGetToFile(items[0], items[1]) ? items[1] : u"";
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return u"";
  }
}

TCmdSaveImageFromBase64::TCmdSaveImageFromBase64(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSaveImageFromBase64", CmdArgs), paramStr(CmdArgs) {}

std::u16string TCmdSaveImageFromBase64::Execute() {
  TDoneGuard done(FIsInCmd);
  LoggerVerbose("%s", "TCmdSaveImageFromBase64 | begin");
  return u"It is ok";
}

}  // namespace taskverbs
