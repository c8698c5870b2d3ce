#pragma once
// Pictures of the foreground window for the e-book reader, and finished screen shots for the
// page (unit uSnapShot).
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_snapshot": "file name|left|top|right|bottom|folder". Takes the rectangle (window
// coordinates) of the foreground window, stretched to the window's size, saves it as a BMP
// file at folder + file name (joined as they are) and tells the e-book reader ("eb") through
// the message hub: action "snapshotInfo", data "screenshot|" + that path. A missing item, a
// non-number, an empty rectangle, a file name with a path in it or a file that cannot be
// written throws; then nothing is saved or sent.
class TSnapShot : public TCmdBase {
  TASKVERBS_CMD_CLASS(TSnapShot)
 public:
  explicit TSnapShot(const std::u16string& CmdArgs)
      : TCmdBase("TSnapShot", CmdArgs), cmdGet(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string cmdGet;
};

// "taskverbs_screenshotcallback": the picture's path; the event "screenshot" with it.
class TCmdScreenShotCallBack : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdScreenShotCallBack)
 public:
  explicit TCmdScreenShotCallBack(const std::u16string& CmdArgs)
      : TCmdBase("TCmdScreenShotCallBack", CmdArgs), path(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string path;
};

}  // namespace taskverbs
