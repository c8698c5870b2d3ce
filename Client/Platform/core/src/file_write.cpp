#include "platform/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>

namespace platform {
namespace {

// Calls `put(bytes, count, done)` (a write() of some kind) until all `size` bytes are taken.
template <typename Put>
bool PutAll(const void* data, std::size_t size, Put put) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = put(bytes + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Six letters or digits, as mkstemp's XXXXXX: from the kernel's random source, else from the
// clock and a counter (the O_EXCL open below settles any collision).
std::string RandomPart() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned long> counter{0};
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    unsigned long mix =
        static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ul);
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ul + 1442695040888963407ul;
    }
  }
  std::string part;
  for (unsigned char byte : bytes) part += kChars[byte % (sizeof kChars - 1)];
  return part;
}

// The file a replacement takes the place of: `target`, or with `follow_links` the file its
// chain of links ends in (which may not exist yet). Empty, errno set, when what stands there
// is no regular file or a link is not to be followed.
std::string ReplacedFile(const std::string& target, bool follow_links) {
  std::string path = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : std::string();
    if (S_ISREG(st.st_mode)) return path;
    if (!S_ISLNK(st.st_mode)) {
      errno = EACCES;
      return std::string();
    }
    if (!follow_links) {
      errno = ELOOP;
      return std::string();
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) >= sizeof link) {
      errno = ENAMETOOLONG;
      return std::string();
    }
    const std::string text(link, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    path = text[0] == '/' || slash == std::string::npos ? text : path.substr(0, slash + 1) + text;
  }
  errno = ELOOP;
  return std::string();
}

// `path` still names the file (dev, ino): a fixed temporary name a second writer took over
// is no longer ours to rename or remove.
bool Names(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Whether `name` is "<stem><pid>-XXXXXX<extension>", a default temporary as Open names it;
// the writer's pid in `pid`.
bool IsDefaultTemporary(const std::string& name, const std::string& stem,
                        const std::string& extension, pid_t* pid) {
  const size_t fixed = stem.size() + 1 + 6 + extension.size();
  if (name.size() <= fixed || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return false;
  const std::string digits = name.substr(stem.size(), name.size() - fixed);
  const size_t dash = name.size() - extension.size() - 7;
  if (digits.size() > 9 || digits[0] == '0' || name[dash] != '-') return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  for (size_t i = dash + 1; i < dash + 7; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  *pid = static_cast<pid_t>(std::stol(digits));
  return true;
}

}  // namespace

// A file system without RENAME_NOREPLACE gets a hard link, which refuses an existing name the
// same way.
bool RenameNoReplaceAt(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return false;
  ::unlinkat(dir_fd, from.c_str(), 0);
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplaceAt(AT_FDCWD, from, to);
}

void SweepStaleTemporaries(const std::string& target, const std::string& temp_extension) {
  const int error = errno;
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string stem = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
  if (DIR* folder = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      pid_t pid = 0;
      if (!IsDefaultTemporary(entry->d_name, stem, temp_extension, &pid)) continue;
      // A process that exists, or that we may not signal, is taken as alive.
      if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
      struct stat st;
      if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode))
        ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
  }
  errno = error;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  return PutAll(data, size, [fd](const char* bytes, std::size_t count, std::size_t) {
    return ::write(fd, bytes, count);
  });
}

bool WriteAllAt(int fd, const void* data, std::size_t size, off_t offset) {
  return PutAll(data, size, [fd, offset](const char* bytes, std::size_t count, std::size_t done) {
    return ::pwrite(fd, bytes, count, offset + static_cast<off_t>(done));
  });
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Open(const std::string& target, const ReplaceOptions& options) {
  Discard();
  failed_ = false;
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string replaced = ReplacedFile(target, options.follow_links);
  if (replaced.empty()) return false;
  const int flags = (options.read_too ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  std::string temp;
  int fd = -1;
  if (!options.temp_suffix.empty()) {
    // A fixed name others look for, but still a new file of this writer alone. What a killed
    // writer left there (a regular file of one link) goes first; anything else at the name (a
    // FIFO, a link, a file with a name elsewhere too) is not ours to empty and refuses the
    // replacement. Removing a name never loses what another name of the same file holds.
    temp = replaced + options.temp_suffix + options.temp_extension;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      fd = ::open(temp.c_str(), flags | O_EXCL, options.mode);
      if (fd >= 0 || errno != EEXIST) break;
      struct stat st;
      if (::lstat(temp.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return false;
      }
      if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EEXIST;
        return false;
      }
      if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    }
  } else {
    if (options.sweep_stale) SweepStaleTemporaries(replaced, options.temp_extension);
    const std::string stem = replaced + ".tmp" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = stem + RandomPart() + options.temp_extension;
      fd = ::open(temp.c_str(), flags | O_EXCL, options.mode);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return false;
  struct stat own;
  if (::fstat(fd, &own) != 0 || (options.exact_mode && ::fchmod(fd, options.mode) != 0)) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  fd_ = fd;
  temp_ = temp;
  target_ = replaced;
  // Only a fixed name can be taken over by another writer; a writer that opens a unique
  // temporary by its name may put a new file there.
  fixed_name_ = !options.temp_suffix.empty();
  dev_ = own.st_dev;
  ino_ = own.st_ino;
  keep_existing_ = options.keep_existing;
  return true;
}

bool FileReplacement::Write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (failed_) {
    errno = error_;
    return false;
  }
  if (WriteAll(fd_, data, size)) return true;
  failed_ = true;
  error_ = errno;
  return false;
}

bool FileReplacement::WriteFrom(int fd, off_t offset) {
  if (fd_ < 0 || failed_) return Write(nullptr, 0);  // false, errno saying why
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) {
      // A copy that could not be read whole is no copy: Commit refuses it.
      failed_ = true;
      error_ = errno;
      return false;
    }
    if (!Write(buffer, static_cast<size_t>(n))) return false;
    offset += n;
  }
}

bool FileReplacement::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int error = failed_ ? error_ : 0;
  if (!error && ::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && !error) error = errno;
  fd_ = -1;
  const bool ours = !fixed_name_ || Names(temp_, dev_, ino_);
  if (!error && !ours) error = ENOENT;
  if (!error) {
    // Looked at again right before the rename: what stands at the target now is replaced
    // only when it is a regular file (or nothing).
    struct stat st;
    if (keep_existing_) {
      if (!RenameNoReplace(temp_, target_)) error = errno;
    } else if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = EACCES;
    } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = errno;
    }
  }
  if (error && ours) ::unlink(temp_.c_str());
  temp_.clear();
  errno = error;
  return !error;
}

void FileReplacement::Discard() {
  const int error = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty() && (!fixed_name_ || Names(temp_, dev_, ino_))) ::unlink(temp_.c_str());
  temp_.clear();
  errno = error;
}

bool ReplaceFile(const std::string& target, const std::string& data,
                 const ReplaceOptions& options) {
  FileReplacement file;
  return file.Open(target, options) && file.Write(data) && file.Commit();
}

}  // namespace platform
