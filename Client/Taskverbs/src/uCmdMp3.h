#pragma once
// Cutting an MP3 piece out of a resource store through the maker's library Lorestash.
#include <string>

#include "taskverbs/CmdInterface.h"
#include "uCommUtil.h"

namespace taskverbs {

// "taskverbs_extractmp3": the argument is the store file and three numbers joined by "|"
// (a path with blanks in double quotes). Lorestash writes the piece to the current
// folder's "temp" folder as "<first>_<second>.mp3"; the result is that path, or "".
class TCmdExtractMp3 : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdExtractMp3)
 public:
  explicit TCmdExtractMp3(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// The VCL's delimited-text split: `Delimiter` and blanks separate items, and an item in
// double quotes (a doubled quote inside standing for one) may hold both.
TStringList SplitDelimitedText(const std::u16string& Text, char16_t Delimiter);

}  // namespace taskverbs
