#pragma once
// Shell commands of the pages: open documents and programs, end and find processes, and a
// few facts about programs and the system.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_shellexecute": the path as a code list joined by "&"; no "|" in the argument
// opens for preview (a presentation as a slide show), any "|" for editing. A decoded path
// "file|params|showcmd" starts that file with those parameters. "1" when started.
class TCmdShellExecute : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdShellExecute)
 public:
  explicit TCmdShellExecute(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  // Whether a process runs whose program name (or whole program path) is processName,
  // letter case ignored.
  static bool FindProcess(const std::u16string& processName);

 private:
  std::u16string fileName;
  std::u16string mode;  // "preview" or "edit"
};

// "taskverbs_simpleshellexecute": opens a path; the shell's start result (above 32: started).
class TCmdSimpleShellExecute : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSimpleShellExecute)
 public:
  explicit TCmdSimpleShellExecute(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
};

// "taskverbs_shellexecutewithargs": "program|args" (a third item joins the arguments back
// with "|"), started hidden; the shell's start result.
class TShellExecuteWithArgs : public TCmdBase {
  TASKVERBS_CMD_CLASS(TShellExecuteWithArgs)
 public:
  explicit TShellExecuteWithArgs(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
  std::u16string args;
};

// "taskverbs_executeapp": starts a program without arguments and does not wait.
class TCmdExecuteApp : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdExecuteApp)
 public:
  explicit TCmdExecuteApp(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_runquelt": starts the maker's tool "quelt.exe" beside the host with the argument.
class TCmdRunQuelt : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdRunQuelt)
 public:
  explicit TCmdRunQuelt(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_openurl": an http(s) address in the browser.
class TCmdOpenUrl : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdOpenUrl)
 public:
  explicit TCmdOpenUrl(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_openlocalfolder": shows the folder that holds a file or folder.
class TCmdOpenLocalFolder : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdOpenLocalFolder)
 public:
  explicit TCmdOpenLocalFolder(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_openosk": the on-screen keyboard.
class TCmdOpenOsk : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdOpenOsk)
 public:
  explicit TCmdOpenOsk(const std::u16string& CmdArgs);
  std::u16string Execute() override;
};

// "taskverbs_killprocess": "name.exe" ends the user's processes of that program; otherwise
// the text is a window title (closed when found) and, for "a_b_c", the program c.exe ends.
class TCmdKillProcess : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdKillProcess)
 public:
  explicit TCmdKillProcess(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_findprocess": the id of a process of that program, "0" when none.
class TCmdFindProcess : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFindProcess)
 public:
  explicit TCmdFindProcess(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_getexeinfo": "program|iconfolder" -> "program|description|iconfile".
class TCmdGetExeInfo : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdGetExeInfo)
 public:
  explicit TCmdGetExeInfo(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_getwin32version": "major.minor" of the system.
class TCmdWin32Version : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdWin32Version)
 public:
  explicit TCmdWin32Version(const std::u16string& CmdArgs);
  std::u16string Execute() override;
};

// "taskverbs_getsystem32": the folder of the system's programs, or "false".
class TCmdGetSystem32 : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdGetSystem32)
 public:
  explicit TCmdGetSystem32(const std::u16string& CmdArgs);
  std::u16string Execute() override;
};

}  // namespace taskverbs
