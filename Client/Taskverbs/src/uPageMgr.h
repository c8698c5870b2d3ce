#pragma once
// Page manager commands.
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_:pageloadcompleted": the page has loaded; nothing more to do.
class TCmdPageLoadCompleted : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdPageLoadCompleted)
 public:
  explicit TCmdPageLoadCompleted(const std::u16string& CmdArgs)
      : TCmdBase("TCmdPageLoadCompleted", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
