#pragma once
// Registry reads for the page (unit uRegistryMgr).
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_readregistry": "key path|value name". The text value of the key below
// HKEY_CLASSES_ROOT ("/" in the path stands for "\"), or empty when the argument has not
// exactly two items or the key cannot be opened. A value of another type throws.
class TCmdReadRegistry : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdReadRegistry)
 public:
  explicit TCmdReadRegistry(const std::u16string& CmdArgs)
      : TCmdBase("TCmdReadRegistry", CmdArgs), FRegistryStr(CmdArgs) {}
  std::u16string Execute() override;
  void Stop() {}  // hides the base's Stop where the class is used by name

 private:
  std::u16string FRegistryStr;
};

}  // namespace taskverbs
