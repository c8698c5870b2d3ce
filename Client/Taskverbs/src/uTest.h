#pragma once
// The page's test command.
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_test": hands the script hook the plain text "你好" (not an event object).
class TCmdTest : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdTest)
 public:
  explicit TCmdTest(const std::u16string& CmdArgs) : TCmdBase("TCmdTest", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
