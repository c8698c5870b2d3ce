/*
 * Works out the edition tag, puts the tray's folders in front of PATH, and makes and removes the
 * small files that live beside the program. A presence flag counts by existing, so it is made
 * without content, and the clean-up at start relies on that to tell it from other files. Trouble
 * with a flag file is logged or ignored and at most comes back as false.
 */
#include "TrayStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "TrayEnv.h"
#include "TrayLog.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace gantrel {

namespace {
const char kDefaultInstaller[] = "MorvikanSetup_Center.exe";
const char kInstallerPrefix[] = "MorvikanSetup_";
}  // namespace

const char kEbFlagFile[] = "klbrun.flag";
const char kMainFlagFile[] = "pzrun.flag";

// Cuts the tag out of the installer name: "MorvikanSetup_VelSa.exe" loses its prefix and its last
// four characters, and "VelSa" is shortened, which gives "pz_vs". An edition without a short form
// keeps its spelling. A missing entry, the default installer, or a name without the prefix or
// ".exe" gives plain "pz".
std::string LoadEditionTag(const std::string& folder) {
  char buffer[260] = {};
  platform::GetPrivateProfileString("Platform", "platform", kDefaultInstaller, buffer,
                                    sizeof buffer, platform::JoinPath(folder, "platform.ini"));
  std::string name = buffer;
  if (name.empty() || name == kDefaultInstaller) return "pz";
  const std::string prefix = kInstallerPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return "pz";
  std::string edition = name.substr(prefix.size());
  if (edition.find(".exe") == std::string::npos) return "pz";
  // The search above found ".exe", so there are at least four characters to drop and the size
  // cannot wrap below zero.
  edition.resize(edition.size() - 4);
  if (edition == "VelSa") {
    edition = "vs";
  } else if (edition == "DruMak") {
    edition = "dm";
  }
  return "pz_" + edition;
}

std::string& EditionTag() {
  static std::string tag = "pz";
  return tag;
}

std::string EnvironmentPathPrefix(const std::string& folder) {
  return platform::JoinPath(folder, "dll") + ":" + folder + ":";
}

// setenv must not run while another thread reads the environment, so this belongs before other
// threads start.
bool SetEnvironmentPath() {
  std::string folder = TrayFolder();
  if (folder.empty()) return false;
  const std::string prefix = EnvironmentPathPrefix(folder);
  const char* current = std::getenv("PATH");
  std::string path = current ? current : "";
  // Comparing the whole prefix keeps a second call, or a start from a process that has it already,
  // from stacking the same folders again.
  if (path.compare(0, prefix.size(), prefix) != 0) path = prefix + path;
  setenv("PATH", path.c_str(), 1);
  return true;
}

bool CreateFlagFile(const std::string& path) {
  // A flag only has to be there; nothing is written into it. So a link at its name is left
  // alone (whatever it names is not ours), and a FIFO or a device is refused untouched rather
  // than opened: a FIFO without a reader would stall the tray, and no existing file is ever
  // truncated.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    FILE_LOG(logWARNING) << "flag file " << path << " not written: the name is a link";
    return false;
  }
  const int fd = platform::OpenRegularFileForWriting(path);
  if (fd < 0) {
    // Kept at once, because the stat below may overwrite errno.
    const int error = errno;
    const bool irregular = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    FILE_LOG(logWARNING) << "flag file " << path << " not written: "
                         << (irregular ? "not a regular file" : std::strerror(error));
    return false;
  }
  ::close(fd);
  return true;
}

void DeleteFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

void DeleteLeftPresenceFlags(const std::string& folder) {
  for (const char* name : {kEbFlagFile, kMainFlagFile}) {
    const std::string path = platform::JoinPath(folder, name);
    struct stat st;
    // lstat looks at the name itself, so a link is not followed and fails the regular-file test
    // below.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
      FILE_LOG(logDEBUG) << "flag file " << path
                         << " was left by a tray that did not exit: removed";
      DeleteFileQuietly(path);
    } else {
      FILE_LOG(logWARNING) << "flag file " << path << " is not one a tray makes: left as it is";
    }
  }
}

// Unlike the clean-up at start, this does not look at what stands at the names: a file with
// content goes too, and of a link only the link, not its target.
void DeleteRunFlags() {
  const std::string folder = TrayFolder();
  DeleteFileQuietly(platform::JoinPath(folder, kEbFlagFile));
  DeleteFileQuietly(platform::JoinPath(folder, kMainFlagFile));
  DeleteFileQuietly(platform::JoinPath(MakerFolder(), "security.cr"));
  DeleteFileQuietly(platform::JoinPath(folder, "uli.dat"));
}

}  // namespace gantrel
