#pragma once
// DES commands for the pages, through the maker's library "encryption.dll".
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// Encrypt / decrypt through "encryption.dll": content and key go over in the ANSI code page;
// the result is the library's text cut to the length it reported.
std::u16string LibDesEncrypt(const std::u16string& content, const std::u16string& key);
std::u16string LibDesDecrypt(const std::u16string& content, const std::u16string& key);

// The argument of the three commands: {"content": ..., "key": ...}; a missing member is an
// empty text, an argument that is not a JSON object throws from the constructor.
class TCmdDESBase : public TCmdBase {
 protected:
  TCmdDESBase(const char* AClassName, const std::u16string& CmdArgs);
  std::u16string content;
  std::u16string key;
};

// "taskverbs_desencode"
class TCmdDESEnCode : public TCmdDESBase {
  TASKVERBS_CMD_CLASS(TCmdDESEnCode)
 public:
  explicit TCmdDESEnCode(const std::u16string& CmdArgs) : TCmdDESBase("TCmdDESEnCode", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_desencodewithbase64": the encrypted text, then Base64.
class TCmdDESWithBase64EnCode : public TCmdDESBase {
  TASKVERBS_CMD_CLASS(TCmdDESWithBase64EnCode)
 public:
  explicit TCmdDESWithBase64EnCode(const std::u16string& CmdArgs)
      : TCmdDESBase("TCmdDESWithBase64EnCode", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_desdecode"
class TCmdDESDeCode : public TCmdDESBase {
  TASKVERBS_CMD_CLASS(TCmdDESDeCode)
 public:
  explicit TCmdDESDeCode(const std::u16string& CmdArgs) : TCmdDESBase("TCmdDESDeCode", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
