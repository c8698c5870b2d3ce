/*
 * Ends and finds processes by name, runs a shell command while capturing its output, and opens
 * files and web addresses. OpenUrlInIE takes a browser path from GetIEPath and starts it through
 * ShellOpenFile, or leaves the address to the desktop when that path does not exist.
 * RunConsoleCommand blocks its caller until the command ends or the time limit passes; in the
 * second case it ends the processes it can trace to the command.
 */
#include "uShellUtil.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/window.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"

namespace taskverbs {

bool KillProcessByName(const std::u16string& Name) {
  const std::string name = platform::BaseName(NativePath(Name));
  if (name.empty()) return false;
  const int self = platform::GetCurrentProcessId();
  bool result = false;
  bool matched = false;
  for (int pid : platform::FindProcessesByName(name)) {
    // The calling process is passed over even when its own name matches.
    if (pid == self) continue;
    matched = true;
    result = platform::TerminateProcess(pid, kProcessEndWaitMs);
  }
  // False also covers the case where no process other than this one has the name.
  return matched && result;
}

int FindProcessByName(const std::u16string& Name) {
  const std::string name = platform::BaseName(NativePath(Name));
  if (name.empty()) return 0;
  auto pids = platform::FindProcessesByName(name);
  // With several matches the first in the platform's order is taken.
  return pids.empty() ? 0 : pids.front();
}

namespace {

// The processes under `pid`, its children before theirs.
std::vector<int> Descendants(int pid) {
  // One snapshot serves the whole walk, so parent and child ids come from the same listing.
  const std::vector<platform::ProcessEntry> all = platform::ListProcesses();
  std::vector<int> found = {pid};
  // The list grows while it is walked: from 10 with child 11 and grandchild 12 it goes {10}, {10,
  // 11}, {10, 11, 12}. An index is used because push_back may move the elements and invalidate
  // iterators.
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& entry : all)
      if (entry.parent_pid == found[i]) found.push_back(entry.pid);
  // The starting process was only the seed; the caller ends it separately.
  found.erase(found.begin());
  return found;
}

}  // namespace

void RunConsoleCommand(const std::u16string& Command, const std::u16string& WorkDir,
                       std::u16string& Output, uint32_t timeout_ms) {
  Output.clear();
  // The platform starts children with their own descriptors only, so the shell sends its
  // output into a private file that is read once the command has ended.
  std::string out_file =
      platform::JoinPath(platform::GetKnownFolder(platform::KnownFolder::kTemp), "tvcmdXXXXXX");
  // mkstemp creates the file and writes its final name over the six X characters, so out_file
  // holds the real path from here on. The descriptor is closed at once because the shell opens the
  // file by name.
  int fd = mkstemp(&out_file[0]);
  if (fd < 0) return;
  close(fd);
  platform::StartOptions options;
  options.current_dir = NativePath(WorkDir);
  options.hidden = true;
  // The command text travels as an argument; the fixed script only redirects it.
  const std::vector<std::string> args = {"-c", "exec >\"$1\" 2>&1; eval \"$2\"", "sh", out_file,
                                         ToUtf8(Command)};
  platform::ProcessHandle child;
  if (platform::CreateProcess("/bin/sh", args, options, &child)) {
    if (platform::WaitForProcess(child, timeout_ms) == platform::WAIT_TIMEOUT) {
      // The command is the shell and what it started (a `sleep` in a list): all of it ends,
      // the shell first so it starts nothing more.
      const std::vector<int> started = Descendants(child.pid);
      // The descendants were listed before this call for a reason: once the shell is gone, its
      // children get another parent and can no longer be traced to it.
      platform::TerminateProcess(child.pid, kProcessEndWaitMs);
      platform::WaitForProcess(child, kProcessEndWaitMs);
      for (const int pid : started) platform::TerminateProcess(pid, kProcessEndWaitMs);
    }
    // Also reached after a timeout, so whatever the command wrote until then is returned.
    std::ifstream in(out_file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    // Programs here write UTF-8; text that is not UTF-8 is read in the ANSI code page.
    const std::u16string utf16 = FromUtf8(bytes);
    // A replacement character may be genuine output, so the text is encoded back and compared. A
    // lone byte E9 becomes U+FFFD, comes back as EF BF BD, differs, and is therefore read in the
    // ANSI code page.
    if (utf16.find(u'\xFFFD') != std::u16string::npos && platform::Utf16ToUtf8(utf16) != bytes)
      Output = platform::MultiByteToWideChar(platform::CP_ACP, bytes);
    else
      Output = utf16;
  }
  unlink(out_file.c_str());
}

bool ShellOpenFile(const std::u16string& File, const std::u16string& Params, int ShowCmd) {
  // Control characters count as blank along with the space.
  bool blank = true;
  for (char16_t c : File)
    if (c > u' ') blank = false;
  if (blank) return false;
  const std::string file = NativePath(File);
  if (!platform::FileExists(file) && !platform::DirectoryExists(file)) return false;
  const bool hidden = ShowCmd == platform::SW_HIDE;
  if (platform::ShellExecute("open", file, ToUtf8(Params), "", hidden) <= 32) {
    platform::StartOptions options;
    options.hidden = hidden;
    platform::ProcessHandle child;
    // The first word of a command line stands for the program's name, so "x" fills that place and
    // the parameters follow it.
    platform::CreateProcessFromCommandLine(file, "x " + ToUtf8(Params), options, &child);
  }
  // True says that the file or folder exists and a start was tried, not that the start succeeded.
  return true;
}

std::u16string GetIEPath() {
  std::string path;
  // A missing value, or one longer than 512 characters, gives way to a fixed path that must pass
  // the same existence test below.
  if (platform::RegQueryString(
          platform::RegRoot::kLocalMachine,
          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", "",
          &path) != platform::ERROR_SUCCESS ||
      path.size() > 512)
    path = "h:\\Program Files\\Internet Explorer\\IEXPLORE.EXE";
  if (platform::FileExists(NativePath(FromUtf8(path)))) return FromUtf8(path);
  for (char drive = 'C'; drive <= 'Z'; ++drive) {
    path = std::string(1, drive) + ":\\Program Files\\Internet Explorer\\IEXPLORE.EXE";
    if (platform::FileExists(NativePath(FromUtf8(path)))) break;
  }
  // If no drive from C to Z has the program, this is the last path tried, so a caller has to check
  // that the file exists, as OpenUrlInIE does.
  return FromUtf8(path);
}

void OpenUrlInIE(const std::u16string& Url) {
  const std::u16string ie = GetIEPath();
  if (platform::FileExists(NativePath(ie))) {
    ShellOpenFile(ie, Url, platform::SW_SHOWNORMAL);
    return;
  }
  platform::ShellExecute("open", ToUtf8(Url), "", "", false);
}

bool IsWow64() {
  // Four-byte pointers mean a 32-bit build; only then is the kernel asked whether the machine
  // itself is 64-bit.
  if (sizeof(void*) != 4) return false;
  struct utsname u {};
  if (uname(&u) != 0) return false;
  const std::string machine = u.machine;
  return machine == "x86_64" || machine == "aarch64";
}

}  // namespace taskverbs
