#pragma once
// Mounting of book packages ("eln" files) through the mount client.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_mount": the package's mount point, or empty.
class TCmdMount : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdMount)
 public:
  explicit TCmdMount(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
};

// "taskverbs_unmount": "true" when the package was unmounted.
class TCmdUnMount : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdUnMount)
 public:
  explicit TCmdUnMount(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
};

}  // namespace taskverbs
