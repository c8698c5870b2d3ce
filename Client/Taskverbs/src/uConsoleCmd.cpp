#include "uConsoleCmd.h"

#include "platform/dialog.h"
#include "platform/paths.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"
#include "uShellUtil.h"

namespace taskverbs {

TCmdConsoleCmd::TCmdConsoleCmd(const std::u16string& CmdArgs)
    : TCmdBase("TCmdConsoleCmd", CmdArgs), arg(CmdArgs) {}

std::u16string TCmdConsoleCmd::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string output;
  RunConsoleCommand(arg, FromUtf8(HostBinDir()), output);
  return output;
}

TCmdTestNW::TCmdTestNW(const std::u16string& CmdArgs)
    : TCmdBase("TCmdTestNW", CmdArgs), arg(CmdArgs) {}

std::u16string TCmdTestNW::Execute() {
  TDoneGuard done(FIsInCmd);
  // The box carries the host program's name as its caption, as the host's own messages do.
  platform::MessageBox(Application()->Handle(), "testNw",
                       platform::BaseName(Application()->ExeName()), platform::MB_OK);
  return u"";
}

}  // namespace taskverbs
