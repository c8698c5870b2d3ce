#pragma once
// Results of the camera window, handed to the page as script events.
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_nocameracallback": the event "nocamera" with the data "hello".
class TCmdNoCameraCallback : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdNoCameraCallback)
 public:
  explicit TCmdNoCameraCallback(const std::u16string& CmdArgs)
      : TCmdBase("TCmdNoCameraCallback", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
