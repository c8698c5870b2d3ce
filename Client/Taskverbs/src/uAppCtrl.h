#pragma once
// Commands on the host's own window and application: minimise, close, hide, status, the
// relays of window and application events to the page, paths, disk space, the local
// address, a desktop shortcut and two small configuration files.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

#define TASKVERBS_PLAIN_CMD(C)                                           \
  class C : public TCmdBase {                                            \
    TASKVERBS_CMD_CLASS(C)                                               \
   public:                                                               \
    explicit C(const std::u16string& CmdArgs) : TCmdBase(#C, CmdArgs) {} \
    std::u16string Execute() override;                                   \
  };

// "taskverbs_ebookmin": posts the minimise system command to the main window.
TASKVERBS_PLAIN_CMD(TCmdEbookMin)
// "taskverbs_ebookclose": posts the close system command to the main window.
TASKVERBS_PLAIN_CMD(TCmdEbookClose)
// "taskverbs_ebookhide": ends the on-screen keyboard, pad and voice programs, hides the form.
TASKVERBS_PLAIN_CMD(TCmdEbookHide)
// "taskverbs_getappstatus": "min" or "max".
TASKVERBS_PLAIN_CMD(TCmdGetAppStatus)
// "taskverbs_beforecloseappcallback": event "appclosing".
TASKVERBS_PLAIN_CMD(TCmdBeforeCloseApp)
// "taskverbs_ebookreactive": event "ebookreactive".
TASKVERBS_PLAIN_CMD(TCmdEbookReActiveCallback)
// "taskverbs_startuploadmanager": event "resstartupload".
TASKVERBS_PLAIN_CMD(TCmdReStartUploadManager)
// "taskverbs_appclosealert": event "closeApp".
TASKVERBS_PLAIN_CMD(TCmdAppCloseAlertCallback)
// "taskverbs_afterrender": message 1129 to the "TwelcomeForm" window.
TASKVERBS_PLAIN_CMD(TCmdAfterRender)
// "taskverbs_getdiskfreespace": free MiB of the host program's volume.
TASKVERBS_PLAIN_CMD(TCmdGetDiskFreeSpace)
// "taskverbs_getbinpath": the host folder followed by "plugins/62/bin/".
TASKVERBS_PLAIN_CMD(TCmdGetBinPath)
// "taskverbs_getipv4address": the local IPv4 address or empty.
TASKVERBS_PLAIN_CMD(TCmdGetIP4Address)

#undef TASKVERBS_PLAIN_CMD

// Message number of "taskverbs_afterrender": the first user message plus 105.
constexpr unsigned kAfterRenderMessage = 0x0400 + 105;

// "taskverbs_displaychangecallback": {"screenx": n, "screeny": n}; event "displaychange".
class TCmdDisplayChangeCallback : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDisplayChangeCallback)
 public:
  explicit TCmdDisplayChangeCallback(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  int screenX = 0;
  int screenY = 0;
};

// "taskverbs_audiocallback": a file path; event "audiorecord" with "/" separators.
class TCmdAudioCallBack : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdAudioCallBack)
 public:
  explicit TCmdAudioCallBack(const std::u16string& CmdArgs)
      : TCmdBase("TCmdAudioCallBack", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FParam;
};

// The next three only keep their argument: no begin line, never "at work".
#define TASKVERBS_PARAM_CMD(C)                                                                    \
  class C : public TCmdBase {                                                                     \
    TASKVERBS_CMD_CLASS(C)                                                                        \
   public:                                                                                        \
    explicit C(const std::u16string& CmdArgs) : TCmdBase(#C, TNoBaseCreate{}), FParam(CmdArgs) {} \
    std::u16string Execute() override;                                                            \
                                                                                                  \
   private:                                                                                       \
    std::u16string FParam;                                                                        \
  };

// "taskverbs_createshortcut": argument the folder (empty: the desktop). A launcher of the
// host program named after it ("<name>.desktop", the form this system's desktops read).
TASKVERBS_PARAM_CMD(TCmdCreateShortCut)
// "taskverbs_rewriteappcfg": turns "isShortCut : false" into "isShortCut : true".
TASKVERBS_PARAM_CMD(TCmdRewriteAppCfg)
// "taskverbs_rewritereaderxml": "path|text"; writes text in the ANSI code page and CR LF.
TASKVERBS_PARAM_CMD(TCmdRewriteReaderXml)

#undef TASKVERBS_PARAM_CMD

}  // namespace taskverbs
