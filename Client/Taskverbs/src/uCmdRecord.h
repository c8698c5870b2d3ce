#pragma once
// Microphone recording through the maker's recording library Micrelle.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_startrecord": the argument is the file to record into; the result is
// Micrelle's StartRecord value in decimal.
class TCmdStartRecord : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdStartRecord)
 public:
  explicit TCmdStartRecord(const std::u16string& CmdArgs)
      : TCmdBase("TCmdStartRecord", CmdArgs), savePath(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string savePath;
};

// "taskverbs_stoprecord": ends the recording; Micrelle's RecordStop value in decimal.
class TCmdStopRecord : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdStopRecord)
 public:
  explicit TCmdStopRecord(const std::u16string& CmdArgs) : TCmdBase("TCmdStopRecord", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
