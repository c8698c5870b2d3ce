#pragma once
// Picture commands: a picture fetched from a URL into a file.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_saveimagefromurl": "url|file"; the file's path once downloaded, else empty.
class TCmdSaveImageFromUrl : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSaveImageFromUrl)
 public:
  explicit TCmdSaveImageFromUrl(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  void Stop() {}  // a download in progress runs to its end

 private:
  std::u16string FParam;
};

// "taskverbs_saveimagefrombase64": kept for the pages that still call it; saves nothing.
class TCmdSaveImageFromBase64 : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSaveImageFromBase64)
 public:
  explicit TCmdSaveImageFromBase64(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string paramStr;
};

}  // namespace taskverbs
