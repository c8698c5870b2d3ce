#include "platform/paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string("/tmp");
}

bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::string ExePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExeDir() { return DirName(ExePath()); }

std::string ModulePath(const void* address_in_module) {
  Dl_info info{};
  if (!address_in_module || !dladdr(address_in_module, &info) || !info.dli_fname ||
      !*info.dli_fname)
    return ExePath();
  std::string file = info.dli_fname;
  // The loader names libraries by absolute path; the main program's entry carries argv[0],
  // which may be relative to a folder long left. /proc knows the program.
  if (file[0] != '/') return ExePath();
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved)) file = resolved;
  return file;
}

std::string ModuleDir(const void* address_in_module) {
  return DirName(ModulePath(address_in_module));
}

std::string NativeName(const std::string& windows_name) {
  std::string path = Slashes(windows_name);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (EndsWithIgnoreCase(base, ".exe") && base.size() > 4) {
    base.resize(base.size() - 4);
  } else if ((EndsWithIgnoreCase(base, ".dll") || EndsWithIgnoreCase(base, ".ocx")) &&
             base.size() > 4) {
    base = "lib" + base.substr(0, base.size() - 4) + ".so";
  }
  return dir + base;
}

std::string JoinPath(const std::string& base, const std::string& rest) {
  std::string b = Slashes(base), r = Slashes(rest);
  if (b.empty()) return r;
  if (r.empty()) return b;
  if (r[0] == '/') return r;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  size_t skip = 0;
  while (skip < r.size() && r[skip] == '/') ++skip;
  if (b == "/") return b + r.substr(skip);
  return b + "/" + r.substr(skip);
}

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  if (start == end && end > 0) return path.substr(0, 1) == "\\" ? "/" : path.substr(0, 1);
  return path.substr(start, end - start);
}

std::string DirName(const std::string& path) {
  std::string p = Slashes(path);
  size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;
  size_t slash = p.rfind('/', end - (end ? 1 : 0));
  if (end == 0) return std::string();
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  size_t cut = slash;
  while (cut > 1 && p[cut - 1] == '/') --cut;
  return p.substr(0, cut);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string* contents,
                     std::string* error, bool follow_links) {
  auto fail = [error, &path](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can refuse it.
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail("larger than " + std::to_string(max_bytes) + " bytes");
  }
  // Read by chunks rather than trusting st_size: the file may grow while it is read.
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail("larger than " + std::to_string(max_bytes) + " bytes");
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *contents = std::move(data);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int OpenRegularFileForWriting(const std::string& path, bool read_too) {
  struct stat st;
  // Looked at before opening: opening a device can act on it (a tape rewinds on close).
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  // O_NONBLOCK: a FIFO put here since the look must not wait for a reader.
  const int fd =
      ::open(path.c_str(),
             (read_too ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int OpenLogForAppendingAt(int dir_fd, const std::string& name, bool read_too, bool* created) {
  if (created) *created = false;
  struct stat st;
  // Looked at before opening: opening a device can act on it.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : EACCES;
    return -1;
  }
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO put here since the look is refused at once.
  // A new file is made with O_EXCL, which no name standing there passes, so `created` is
  // true only for a file this open made.
  const int flags =
      (read_too ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  bool made = false;
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    fd = ::openat(dir_fd, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    made = fd >= 0;
    if (fd >= 0 || errno != EEXIST) break;
    fd = ::openat(dir_fd, name.c_str(), flags);
    if (fd < 0 && errno != ENOENT) break;  // ENOENT: removed in between, made anew
  }
  if (fd < 0) {
    if (errno == ENXIO) errno = EACCES;  // a FIFO without a reader
    return -1;
  }
  int refused = 0;
  if (fstat(fd, &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = EACCES;
  else if (st.st_nlink > 1)
    refused = EMLINK;
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (created) *created = made;
  return fd;
}

int OpenLogForAppending(const std::string& path, bool read_too, bool* created) {
  return OpenLogForAppendingAt(AT_FDCWD, path, read_too, created);
}

int OpenOwnFolder(const std::string& path) {
  const std::string p = WithoutTrailingSlash(Slashes(path));
  if (p.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::string parent = DirName(p);
  if (!parent.empty() && parent != p && !DirectoryExists(parent)) CreateDirectories(parent);
  // mkdir never follows a link at the name, and O_NOFOLLOW refuses one put there since.
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0)
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? error : ENOTDIR;
  else
    errno = error;
  return -1;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(const std::string& path) {
  std::string p = WithoutTrailingSlash(Slashes(path));
  if (p.empty()) return false;
  if (DirectoryExists(p)) return true;
  std::string parent = DirName(p);
  if (!parent.empty() && parent != p && !DirectoryExists(parent)) CreateDirectories(parent);
  if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return DirectoryExists(p);
}

std::string GetKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kAppData: {
      const char* over = std::getenv("VANTREL_APPDATA");
      if (over && *over) return WithoutTrailingSlash(over);
      return WithoutTrailingSlash(EnvOr("XDG_DATA_HOME", Home() + "/.local/share"));
    }
    case KnownFolder::kLocalAppData:
      return WithoutTrailingSlash(EnvOr("XDG_STATE_HOME", Home() + "/.local/state"));
    case KnownFolder::kDocuments:
      return WithoutTrailingSlash(Home() + "/Documents");
    case KnownFolder::kDesktop:
      return WithoutTrailingSlash(Home() + "/Desktop");
    case KnownFolder::kTemp:
      return WithoutTrailingSlash(EnvOr("TMPDIR", "/tmp"));
  }
  return std::string();
}

namespace {

// A runtime folder is used only when it is a real folder (not a link), belongs to this user
// and nobody else may enter it: another user who made it first could read our sockets or
// plant links for us to write through. Made (0700) when missing; `why` says what is wrong.
bool PrivateFolder(const std::string& dir, std::string* why) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + " is not a folder";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    *why = dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *why = dir + " is open to other users";
    return false;
  }
  return true;
}

}  // namespace

std::string RuntimeDir() {
  const std::string uid = std::to_string(::getuid());
  std::vector<std::string> candidates;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg && DirectoryExists(xdg))
    candidates.push_back(WithoutTrailingSlash(xdg) + "/vantrel");
  candidates.push_back(GetKnownFolder(KnownFolder::kTemp) + "/vantrel-" + uid);
  // When the shared temporary folder holds someone else's folder under our name, a folder
  // in our own home still lets every process of this user meet the others.
  const std::string state = GetKnownFolder(KnownFolder::kLocalAppData);
  candidates.push_back(state + "/vantrel-runtime-" + uid);
  std::string refused;
  for (const std::string& dir : candidates) {
    if (dir == candidates.back()) CreateDirectories(state);
    std::string why;
    if (PrivateFolder(dir, &why)) {
      if (!refused.empty()) {
        static std::once_flag told;
        std::call_once(told, [&] {
          std::fprintf(stderr, "vantrel: runtime folder refused (%s); using %s\n", refused.c_str(),
                       dir.c_str());
        });
      }
      return dir;
    }
    if (refused.empty()) refused = why;
  }
  static std::once_flag told;
  std::call_once(told, [&] {
    std::fprintf(stderr,
                 "vantrel: no private runtime folder (%s): named locks, events and window "
                 "messages across processes are not available\n",
                 refused.c_str());
  });
  return std::string();
}

}  // namespace platform
