#pragma once
// Console commands of the pages.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_cmd": runs a console command line in plugins/62/bin/ and answers what it wrote
// to its standard output and error.
class TCmdConsoleCmd : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdConsoleCmd)
 public:
  explicit TCmdConsoleCmd(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  void Stop() {}  // a running console command is not interrupted

 private:
  std::u16string arg;
};

// "taskverbs_testnw": shows the message box "testNw".
class TCmdTestNW : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdTestNW)
 public:
  explicit TCmdTestNW(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string arg;
};

}  // namespace taskverbs
