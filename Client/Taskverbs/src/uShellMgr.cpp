/*
 * Carries out the page's shell commands: opening documents, programs, folders and web addresses,
 * finding or ending processes, and reporting a few system facts. Constructors keep the argument,
 * some of them splitting it or turning its slashes first; Execute does the work and answers with
 * text. File paths go through NativePath before they reach a platform call. Each Execute opens
 * with a TDoneGuard on FIsInCmd, whose destructor runs on every way out, thrown errors included.
 */
#include "uShellMgr.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/window.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"
#include "uLogger.h"
#include "uShellUtil.h"

namespace taskverbs {

namespace {

// Five seconds, the longest TCmdKillProcess waits for a window to answer WM_CLOSE.
constexpr uint32_t kCloseWindowWaitMs = 5000;

std::u16string TurnSlashes(std::u16string s) {
  std::replace(s.begin(), s.end(), u'/', u'\\');
  return s;
}

// intptr_t is wide enough for both the shell's start results and process ids.
std::u16string Decimal(intptr_t v) { return FromUtf8(std::to_string(v)); }

// Standard integer parsing: the whole text must be a number.
int ParseInt(const std::u16string& text) {
  const std::string s = ToUtf8(text);
  size_t used = 0;
  int v = 0;
  try {
    // stoi stops at the first character that does not belong to the number and reports how far it
    // got: "5x" gives 5 with used at 1 against a size of 2, which is rejected below. Its own
    // exceptions, for no digits or a number out of range, are turned into the same error.
    v = std::stoi(s, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (s.empty() || used != s.size())
    throw std::invalid_argument("'" + s + "' is not a valid integer value");
  return v;
}

// The installed path of an Office program, empty when it is not installed.
std::string AppPath(const char* exe) {
  std::string path;
  const std::string key =
      std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  // The empty value name reads the key's default value, which is where App Paths keeps a program's
  // full path.
  if (platform::RegQueryString(platform::RegRoot::kLocalMachine, key, "", &path) !=
      platform::ERROR_SUCCESS)
    return "";
  return path;
}

std::string Lower(std::string s) { return platform::ToLowerAscii(std::move(s)); }

std::string ExtensionOf(const std::string& path) {
  // Taking the base name first keeps a dot in a folder name from counting: "/a.b/readme" has no
  // extension.
  const std::string base = platform::BaseName(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : Lower(base.substr(dot));
}

}  // namespace

// ---- TCmdShellExecute ----------------------------------------------------------------------

TCmdShellExecute::TCmdShellExecute(const std::u16string& CmdArgs)
    : TCmdBase("TCmdShellExecute", CmdArgs) {
  // The split comes before the decoding, so a "|" that appears only in the decoded text stays
  // inside fileName and selects the three-part form in Execute.
  TStringList items = SplitText(CmdArgs, u"|");
  if (!items.empty()) fileName = DecodeCodeList(items[0], u'&');
  // Only the path takes "\" for "/": in a decoded "file|params|show" the parameters (URLs,
  // switches, paths meant for another program) pass on exactly as the page wrote them.
  const size_t bar = fileName.find(u'|');
  // Without a "|", bar is npos and the first substr takes the whole text. With one, "a/b.exe|/q|1"
  // becomes "a\b.exe|/q|1".
  fileName = TurnSlashes(fileName.substr(0, bar)) +
             (bar == std::u16string::npos ? u"" : fileName.substr(bar));
  // Only the number of items counts, not what follows the "|". Execute looks at the mode for
  // presentations alone.
  mode = items.size() > 1 ? u"edit" : u"preview";
}

bool TCmdShellExecute::FindProcess(const std::u16string& processName) {
  const std::string wanted = ToUtf8(processName);
  // The program may go by another name on this platform, so both the given and the native form are
  // compared, each against the running program's name and its full path.
  const std::string native = platform::NativeName(wanted);
  for (const platform::ProcessEntry& p : platform::ListProcesses()) {
    if (platform::EqualsIgnoreCase(p.image_name, wanted) ||
        platform::EqualsIgnoreCase(p.image_name, platform::BaseName(native)) ||
        platform::EqualsIgnoreCase(p.image_path, wanted) ||
        platform::EqualsIgnoreCase(p.image_path, native))
      return true;
  }
  return false;
}

std::u16string TCmdShellExecute::Execute() {
  TDoneGuard done(FIsInCmd);
  const std::string path = NativePath(fileName);
  const std::string folder = platform::DirName(path);

  if (fileName.find(u'|') != std::u16string::npos) {
    TStringList parts = SplitText(fileName, u"|");
    if (parts.size() != 3) return u"";
    // A third part that is not a whole number throws out of Execute before anything is started.
    const int show = ParseInt(parts[2]);
    // The path above was made from the whole decoded text, parameters included, so the file's own
    // path is worked out again from the first part.
    const std::string file = NativePath(parts[0]);
    // Shell start results follow the Windows convention, where 32 and below are errors.
    return platform::ShellExecute("open", file, ToUtf8(parts[1]), platform::DirName(file),
                                  show == platform::SW_HIDE) > 32
               ? u"1"
               : u"0";
  }

  // An Office document goes to its own program when that is installed; a presentation for
  // preview becomes a slide show in a fresh PowerPoint.
  const std::string ext = ExtensionOf(path);
  // Stays empty for other file types and for an Office program that is not registered; the
  // document then goes to the shell, which picks the program.
  std::string program;
  std::vector<std::string> program_args = {path};
  if (ext == ".doc" || ext == ".docx" || ext == ".rtf") {
    program = AppPath("WinWord.exe");
  } else if (ext == ".xls" || ext == ".xlsx") {
    program = AppPath("excel.exe");
  } else if (ext == ".ppt" || ext == ".pptx" || ext == ".pps") {
    program = AppPath("powerpnt.exe");
    if (!program.empty() && mode == u"preview") {
      // The result is ignored: the slide show is started even if a running copy could not be
      // ended. This step needs an installed PowerPoint, so nothing is ended when the shell will
      // open the file instead.
      KillProcessByName(u"POWERPNT.exe");
      program_args = {"/s", path};
    }
  }
  bool started;
  if (!program.empty()) {
    platform::StartOptions options;
    options.current_dir = folder;
    platform::ProcessHandle child;
    // True means that the process was created; the command does not wait for it or look at its
    // exit code.
    started = platform::CreateProcess(program, program_args, options, &child);
  } else {
    started = platform::ShellExecute("open", path, "", folder, false) > 32;
  }
  return started ? u"1" : u"0";
}

// ---- TCmdSimpleShellExecute, TShellExecuteWithArgs, TCmdExecuteApp -------------------------

TCmdSimpleShellExecute::TCmdSimpleShellExecute(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSimpleShellExecute", CmdArgs), fileName(TurnSlashes(CmdArgs)) {}

std::u16string TCmdSimpleShellExecute::Execute() {
  TDoneGuard done(FIsInCmd);
  // No working folder is passed, whereas TCmdShellExecute hands over the folder of the document.
  // The number goes back as it is, so the page has to compare it with 32.
  return Decimal(platform::ShellExecute("open", NativePath(fileName), "", "", false));
}

TShellExecuteWithArgs::TShellExecuteWithArgs(const std::u16string& CmdArgs)
    : TCmdBase("TShellExecuteWithArgs", CmdArgs) {
  TStringList items = SplitText(CmdArgs, u"|");
  if (!items.empty()) fileName = TurnSlashes(items[0]);
  // Only a count of exactly three joins the rest back together: "p|b|c" gives the arguments "b|c",
  // while "p|b|c|d" gives just "b".
  if (items.size() == 3)
    args = items[1] + u"|" + items[2];
  else if (items.size() >= 2)
    args = items[1];
}

std::u16string TShellExecuteWithArgs::Execute() {
  TDoneGuard done(FIsInCmd);
  // The last argument asks for a hidden window.
  return Decimal(platform::ShellExecute("open", NativePath(fileName), ToUtf8(args), "", true));
}

TCmdExecuteApp::TCmdExecuteApp(const std::u16string& CmdArgs)
    : TCmdBase("TCmdExecuteApp", CmdArgs), args(CmdArgs) {}

std::u16string TCmdExecuteApp::Execute() {
  TDoneGuard done(FIsInCmd);
  if (args.empty()) return u"";
  platform::ProcessHandle child;
  std::string error;
  // The whole argument is the program path, so a space in it belongs to the path and does not
  // begin parameters. A failed start shows only in the log, as the answer is empty either way.
  if (!platform::CreateProcess(NativePath(args), {}, platform::StartOptions(), &child, &error))
    LoggerError("TCmdExecuteApp %s: %s", ToUtf8(args).c_str(), error.c_str());
  return u"";
}

// ---- TCmdRunQuelt --------------------------------------------------------------------------

TCmdRunQuelt::TCmdRunQuelt(const std::u16string& CmdArgs)
    : TCmdBase("TCmdRunQuelt", CmdArgs), args(CmdArgs) {}

std::u16string TCmdRunQuelt::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    // Holds the calling thread for a fifth of a second before each start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return platform::ShellExecute("open", HostDir() + "quelt.exe", ToUtf8(args), "", false) > 32
               ? u"true"
               : u"false";
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return u"false";
  }
}

// ---- TCmdOpenUrl, TCmdOpenLocalFolder, TCmdOpenOsk -----------------------------------------

TCmdOpenUrl::TCmdOpenUrl(const std::u16string& CmdArgs)
    : TCmdBase("TCmdOpenUrl", CmdArgs), args(CmdArgs) {}

std::u16string TCmdOpenUrl::Execute() {
  TDoneGuard done(FIsInCmd);
  // Only web addresses: a page must not get a local program started through this command.
  std::string url = ToUtf8(args);
  // For text made of blanks alone, the search returns npos and erase clears everything; the empty
  // test below then refuses it.
  url.erase(0, url.find_first_not_of(" \t\r\n"));
  // The lower-case copy serves only the scheme test. The address that is opened keeps its letters,
  // since paths on a web server can depend on case.
  const std::string lower = Lower(url);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
    if (url.empty() || url.find("://") != std::string::npos || url.find(':') < url.find('.') ||
        url[0] == '/' || url[0] == '.' || url[0] == '\\') {
      LoggerError("TCmdOpenUrl refused \"%s\": not a web address", url.c_str());
      return u"";
    }
    url = "http://" + url;  // "www.example.com", as the browser takes it
  }
  OpenUrlInIE(FromUtf8(url));
  return u"";
}

TCmdOpenLocalFolder::TCmdOpenLocalFolder(const std::u16string& CmdArgs)
    : TCmdBase("TCmdOpenLocalFolder", CmdArgs), args(CmdArgs) {}

std::u16string TCmdOpenLocalFolder::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string path = ReplaceAllText(args, u"//", u"\\");
  path = TurnSlashes(path);
  // Trailing slashes are stripped next, so that "/a/b/" leads to the folder "/a" just as "/a/b"
  // does; a lone "/" is kept.
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // The file managers here cannot select an item, so the folder that holds it is shown.
  if (native.empty() || (!platform::FileExists(native) && !platform::DirectoryExists(native))) {
    LoggerError("TCmdOpenLocalFolder: %s does not exist", native.c_str());
    return u"";
  }
  std::string folder = platform::DirName(native);
  // A path without a folder part falls back to the root.
  if (folder.empty()) folder = "/";
  platform::ShellExecute("open", folder, "", "", false);
  return u"";
}

TCmdOpenOsk::TCmdOpenOsk(const std::u16string& CmdArgs) : TCmdBase("TCmdOpenOsk", CmdArgs) {}

std::u16string TCmdOpenOsk::Execute() {
  TDoneGuard done(FIsInCmd);
  // "osk.exe" where one is installed under that name, else the desktop's own keyboard.
  if (platform::ShellExecute("open", "osk.exe", "", "", false) <= 32 &&
      platform::ShellExecute("open", "onboard", "", "", false) <= 32)
    LoggerError("TCmdOpenOsk: no on-screen keyboard could be started");
  return u"";
}

// ---- TCmdKillProcess, TCmdFindProcess ------------------------------------------------------

TCmdKillProcess::TCmdKillProcess(const std::u16string& CmdArgs)
    : TCmdBase("TCmdKillProcess", CmdArgs), args(CmdArgs) {}

std::u16string TCmdKillProcess::Execute() {
  TDoneGuard done(FIsInCmd);
  // The test is for lower-case ".exe" anywhere in the text; other text is treated as a window
  // title.
  if (args.find(u".exe") != std::u16string::npos) {
    KillProcessByName(args);
    return u"";
  }
  const std::string title = ToUtf8(args);
  if (!title.empty()) {
    if (platform::HWND window = platform::FindWindow(nullptr, title.c_str())) {
      // The title is compared once more, exactly, so a window that the search matched more
      // loosely, for instance by another letter case, is left open.
      if (platform::GetWindowText(window) == title) {
        platform::LRESULT ignored = 0;
        // WM_CLOSE is a request that the window may turn down, so its process can live on. The
        // timed send keeps a window that does not answer from blocking the command for good.
        platform::SendMessageTimeout(window, platform::WM_CLOSE, 0, 0, platform::SMTO_ABORTIFHUNG,
                                     kCloseWindowWaitMs, &ignored);
      }
    }
  }
  // Reached whether or not a window was closed. "a_b_player" ends player.exe; text with two or
  // four parts ends nothing more.
  TStringList parts = SplitText(args, u"_");
  if (parts.size() == 3 && !parts[2].empty()) KillProcessByName(parts[2] + u".exe");
  return u"";
}

TCmdFindProcess::TCmdFindProcess(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFindProcess", CmdArgs), args(CmdArgs) {}

std::u16string TCmdFindProcess::Execute() {
  TDoneGuard done(FIsInCmd);
  return Decimal(FindProcessByName(args));
}

// ---- TCmdGetExeInfo, TCmdWin32Version, TCmdGetSystem32 -------------------------------------

TCmdGetExeInfo::TCmdGetExeInfo(const std::u16string& CmdArgs)
    : TCmdBase("TCmdGetExeInfo", CmdArgs), args(CmdArgs) {}

std::u16string TCmdGetExeInfo::Execute() {
  TDoneGuard done(FIsInCmd);
  // Any count other than two leaves the program name empty, and the answer is then just "||".
  TStringList items = SplitText(args, u"|");
  std::u16string program;
  if (items.size() == 2) program = items[0];
  // Programs here carry neither version resources nor icons: description and icon file stay
  // empty, and no icon folder is made.
  return program + u"||";
}

TCmdWin32Version::TCmdWin32Version(const std::u16string& CmdArgs)
    : TCmdBase("TCmdWin32Version", CmdArgs) {}

std::u16string TCmdWin32Version::Execute() {
  TDoneGuard done(FIsInCmd);
  struct utsname u {};
  int major = 0, minor = 0;
  // Both numbers start at zero, so a failed uname answers "0.0"; a release such as
  // "5.15.0-91-generic" gives "5.15".
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
  return FromUtf8(std::to_string(major) + "." + std::to_string(minor));
}

TCmdGetSystem32::TCmdGetSystem32(const std::u16string& CmdArgs)
    : TCmdBase("TCmdGetSystem32", CmdArgs) {}

std::u16string TCmdGetSystem32::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string folder = u"/usr/bin";  // where the system's own programs are
  if (IsWow64()) folder = ReplaceAllText(folder, u"system32", u"SysWOW64");
  return platform::DirectoryExists(NativePath(folder)) ? folder : u"false";
}

}  // namespace taskverbs
