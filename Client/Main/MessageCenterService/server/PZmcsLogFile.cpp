#include "PZmcsLogFile.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Message.h>
#include <Poco/Timestamp.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/file_write.h"
#include "platform/paths.h"

namespace PZmc {
namespace {

// The first line of every file the log starts: the weekly rotation counts from this date, so
// it holds across restarts of the hub.
const char kDateMark[] = "# Log file created/rotated ";
constexpr int64_t kWeekUs = 7LL * 24 * 60 * 60 * 1000000;
// "YYYYMMDDhhmmssiii" in local time, the archive's suffix.
constexpr size_t kStampDigits = 17;

int64_t NowUs() { return Poco::Timestamp().epochMicroseconds(); }

std::string LocalStamp(int64_t time_us) {
  const time_t seconds = static_cast<time_t>(time_us / 1000000);
  struct tm tm;
  localtime_r(&seconds, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(time_us / 1000 % 1000));
  return stamp;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// "<log>.<stamp>" or, when two rotations share a millisecond, "<log>.<stamp>.<n>".
bool IsArchiveName(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  if (rest.size() < kStampDigits || !AllDigits(rest.substr(0, kStampDigits))) return false;
  if (rest.size() == kStampDigits) return true;
  return rest[kStampDigits] == '.' && AllDigits(rest.substr(kStampDigits + 1));
}

// When the file open as `fd` was started: the date of its first line, else its last change
// of status (as POCO's weekly rotation took a file without the line).
int64_t StartedUs(int fd, const struct stat& st) {
  char head[256];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n > 0) {
    std::string line(head, static_cast<size_t>(n));
    line.resize(std::min(line.find('\n'), line.size()));
    if (line.compare(0, sizeof kDateMark - 1, kDateMark) == 0) {
      Poco::DateTime date;
      int zone = 0;
      if (Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::RFC1036_FORMAT,
                                         line.substr(sizeof kDateMark - 1), date, zone)) {
        date.makeUTC(zone);
        return date.timestamp().epochMicroseconds();
      }
    }
  }
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000 + st.st_ctim.tv_nsec / 1000;
}

// What stands at a name the log refused, for the person who reads the warning: errno alone
// says "Permission denied" for a FIFO.
std::string Refusal(int dir_fd, const std::string& name, int error) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link stands at its name";
    if (!S_ISREG(st.st_mode)) {
      const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                         : S_ISDIR(st.st_mode)  ? "a folder"
                         : S_ISSOCK(st.st_mode) ? "a socket"
                                                : "a device";
      return std::string("not a regular file (") + kind + ") stands at its name";
    }
    if (error == EMLINK) return "the file at its name has another name too (a hard link)";
  }
  return std::strerror(error);
}

}  // namespace

LogFileChannel::LogFileChannel(std::string path, uint64_t rotate_bytes,
                               std::function<void(const std::string&)> warn)
    : path_(std::move(path)),
      dir_(platform::DirName(path_).empty() ? "." : platform::DirName(path_)),
      name_(platform::BaseName(path_)),
      rotate_bytes_(rotate_bytes),
      warn_(std::move(warn)) {}

LogFileChannel::~LogFileChannel() {
  close();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool LogFileChannel::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) return true;
  refusal_.clear();
  // The folder is opened once, never through a link at its name, and the log and its
  // archives live in that one: a link planted at the folder's name leads nowhere.
  if (dir_fd_ < 0) dir_fd_ = platform::OpenOwnFolder(dir_);
  if (dir_fd_ < 0) {
    const int error = errno;
    refusal_ = "its folder " + dir_ +
               (error == ELOOP     ? " is a symbolic link"
                : error == ENOTDIR ? " is not a folder"
                                   : ": " + std::string(std::strerror(error)));
    errno = error;
    return false;
  }
  // Read too: the weekly rotation reads the file's date from its first line.
  fd_ = platform::OpenLogForAppendingAt(dir_fd_, name_, /*read_too=*/true);
  started_us_ = 0;
  if (fd_ < 0) {
    const int error = errno;
    refusal_ = Refusal(dir_fd_, name_, error);
    errno = error;
  }
  return fd_ >= 0;
}

std::string LogFileChannel::Refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusal_;
}

void LogFileChannel::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LogFileChannel::log(const Poco::Message& msg) { Write(msg.getText() + "\n"); }

void LogFileChannel::Write(const std::string& lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  const int64_t now = NowUs();
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    if (st.st_size == 0) {
      StartFile(now);
    } else {
      if (started_us_ == 0) started_us_ = StartedUs(fd_, st);
      if (now - started_us_ >= kWeekUs ||
          (rotate_bytes_ > 0 && static_cast<uint64_t>(st.st_size) >= rotate_bytes_))
        Rotate(now);
    }
  }
  // A full disk costs the lines, never the caller.
  platform::WriteAll(fd_, lines);
}

void LogFileChannel::StartFile(int64_t now_us) {
  std::string mark = kDateMark;
  Poco::DateTimeFormatter::append(mark, Poco::Timestamp(now_us),
                                  Poco::DateTimeFormat::RFC1036_FORMAT);
  mark += '\n';
  platform::WriteAll(fd_, mark);
  started_us_ = now_us;
}

// The full file goes to the archives and a fresh one starts at the name. Only the file the
// log holds is moved: another thing at the name now (a link put there since) stays where it
// is. Without a fresh file the lines go on in the one they were going to.
void LogFileChannel::Rotate(int64_t now_us) {
  struct stat held, named;
  if (::fstat(fd_, &held) != 0) return;
  if (::fstatat(dir_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino && !MoveAside(now_us)) {
    return;
  }
  const int fresh = platform::OpenLogForAppendingAt(dir_fd_, name_, /*read_too=*/true);
  if (fresh < 0) {
    if (!refused_fresh_ && warn_) {
      warn_("Cannot start a new log file " + path_ + ": " + Refusal(dir_fd_, name_, errno) +
            "; the lines go on in the one moved aside.");
    }
    refused_fresh_ = true;
    return;
  }
  refused_fresh_ = false;
  ::close(fd_);
  fd_ = fresh;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_size == 0) {
    StartFile(now_us);
  } else {
    started_us_ = 0;  // someone else's log appeared at the name: its own date counts
  }
  Purge();
}

// Renames the log to "<log>.<local time stamp>", never over a name that stands already.
bool LogFileChannel::MoveAside(int64_t now_us) {
  const std::string archive = name_ + "." + LocalStamp(now_us);
  for (int n = -1; n < 100; ++n) {
    const std::string name = n < 0 ? archive : archive + "." + std::to_string(n);
    if (platform::RenameNoReplaceAt(dir_fd_, name_, name)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Keeps the newest archives by their time of change. Only the log's own archives count:
// regular files named as a rotation names them.
void LogFileChannel::Purge() {
  const std::string prefix = name_ + ".";
  // A descriptor of its own: the listing moves its offset.
  const int listing = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (!folder) {
    ::close(listing);
    return;
  }
  std::vector<std::tuple<int64_t, long, std::string>> archives;  // time, ns, name
  while (const dirent* entry = ::readdir(folder)) {
    if (!IsArchiveName(entry->d_name, prefix)) continue;
    struct stat st;
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      archives.emplace_back(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, entry->d_name);
  }
  std::sort(archives.begin(), archives.end());
  for (size_t i = 0; i + kArchivesKept < archives.size(); ++i)
    ::unlinkat(::dirfd(folder), std::get<2>(archives[i]).c_str(), 0);
  ::closedir(folder);
}

}  // namespace PZmc
