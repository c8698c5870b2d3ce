#pragma once
// The camera window's picture, handed to the page as a script event. (The camera's other
// result, "nocamera", is TCmdNoCameraCallback in uSnapviewCallback.h.)
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_snapviewballback": "picture path|event name". Raises the event with the path,
// "\" turned into "/", as its data.
class TCmdSnapviewCallback : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSnapviewCallback)
 public:
  explicit TCmdSnapviewCallback(const std::u16string& CmdArgs)
      : TCmdBase("TCmdSnapviewCallback", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;  // fewer than two items throw
  const std::u16string& Param() const { return FParam; }

 private:
  std::u16string FParam;
};

}  // namespace taskverbs
