#include "file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_write.h"
#include "platform/paths.h"

namespace platform {
namespace internal {
namespace {

// ReplaceFile's temporaries: "<file>.tmp<pid>-XXXXXX".
constexpr char kTempMarker[] = ".tmp";
constexpr size_t kRandomPart = 6;

// The writer's pid when `name` is a temporary of `base` ("<base>.tmp<pid>-XXXXXX"), else -1.
long TemporaryWriter(const std::string& name, const std::string& base) {
  const std::string prefix = base + kTempMarker;
  if (name.size() < prefix.size() + 2 + kRandomPart || name.compare(0, prefix.size(), prefix) != 0)
    return -1;
  const size_t dash = name.size() - kRandomPart - 1;
  const std::string digits = name.substr(prefix.size(), dash - prefix.size());
  if (name[dash] != '-' || digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stol(digits);
}

// A temporary goes when its writer is gone, or when it is older than any write takes (the
// writer's number may have been given to another process since).
void RemoveStaleTemporaries(const std::string& file) {
  constexpr time_t kStaleSeconds = 600;
  const std::string dir = DirName(file), base = BaseName(file);
  DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!folder) return;
  const time_t now = ::time(nullptr);
  while (dirent* entry = ::readdir(folder)) {
    const long pid = TemporaryWriter(entry->d_name, base);
    struct stat st;
    if (pid < 0 || pid == ::getpid() ||
        ::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    const bool gone = pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    if (gone || now - st.st_mtime > kStaleSeconds) ::unlinkat(::dirfd(folder), entry->d_name, 0);
  }
  ::closedir(folder);
}

}  // namespace

bool ReplaceFileUnderLock(const std::string& file, const std::string& data, mode_t mode,
                          bool follow_links) {
  RemoveStaleTemporaries(file);
  ReplaceOptions options;
  options.mode = mode;
  options.exact_mode = true;
  options.follow_links = follow_links;
  return ReplaceFile(file, data, options);
}

}  // namespace internal
}  // namespace platform
