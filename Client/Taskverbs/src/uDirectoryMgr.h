#pragma once
// Folder commands of the pages: create, test, delete, clear, copy and test for emptiness.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_createdir": "true" when the folder and its parents exist afterwards.
class TCmdCreateDir : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdCreateDir)
 public:
  explicit TCmdCreateDir(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string dir;
};

// "taskverbs_isdirexist".
class TCmdExistDir : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdExistDir)
 public:
  explicit TCmdExistDir(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string dir;
};

// "taskverbs_deletedir": one folder, or several joined by "|", with everything in them.
// Several: "true" when at least one of them was deleted.
class TCmdDeleteDir : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDeleteDir)
 public:
  explicit TCmdDeleteDir(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string dir;
};

// "taskverbs_cleardir": {"dirs": "a|b", "filter": ".xml"} deletes every file below the
// folders except those with the filter's extension ("*": every file); folders stay.
class TCmdClearDir : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdClearDir)
 public:
  explicit TCmdClearDir(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  bool ClearOne(const std::u16string& folder);
  std::u16string dirs;
  std::u16string filter;
};

// "taskverbs_dircpy": "source|target"; the source's content into the target, existing target
// files kept.
class TCmdDirCpy : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDirCpy)
 public:
  explicit TCmdDirCpy(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_isdirempty": "true" when no file lies below the folder at any depth.
class TCmdIsDirEmpty : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdIsDirEmpty)
 public:
  explicit TCmdIsDirEmpty(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

}  // namespace taskverbs
