/*
 * Puts log lines into record files through a queue in memory, so a line that cannot be written
 * waits for a later try. WriteRecordLine builds a line and hands it to Write, the same entry glog
 * uses; Write appends it to pending_, and WritePending moves lines from there to the file, opening
 * a new one when none is open. Closing a file is therefore enough to make the next write start
 * another. mutex_ guards this state, and the private methods expect their caller to hold it.
 */
#include "RecordFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_write.h"

namespace eventwell {

int32_t FLAGS_time_interval = 0;

int64_t RecordFileAgeLimitSeconds() {
  // Widened before the multiplication, which could overflow 32 bits for a large interval; 60 gives
  // 600.
  return FLAGS_time_interval > 0 ? static_cast<int64_t>(FLAGS_time_interval) * 10 : 0;
}

namespace {

uint64_t MaxLogBytes() {
  uint32_t megabytes = ::FLAGS_max_log_size;
  if (megabytes == 0 || megabytes >= 4096) megabytes = 1;  // glog's own rule
  return static_cast<uint64_t>(megabytes) << 20;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

}  // namespace

RecordFileLogger& RecordFileLogger::Instance() {
  static RecordFileLogger* logger = [] {
    auto* created = new RecordFileLogger();
    google::base::SetLogger(google::GLOG_INFO, created);
    return created;
  }();
  return *logger;
}

void RecordFileLogger::SetPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (prefix == prefix_) return;
  // Waiting lines stay queued and go into the first file under the new prefix.
  CloseFile();
  prefix_ = prefix;
}

std::string RecordFileLogger::CurrentFileName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_name_;
}

void RecordFileLogger::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_name_.clear();
  length_ = 0;
}

bool RecordFileLogger::OpenNewFile(time_t timestamp) {
  struct tm local;
  localtime_r(&timestamp, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d.%d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(::getpid()));
  const std::string base = prefix_ + stamp;
  bool made_folder = false;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = base;
    if (attempt > 0) {
      char suffix[16];
      std::snprintf(suffix, sizeof(suffix), "-%04d", attempt);
      name += suffix;
    }
    // O_EXCL turns a taken name into EEXIST, which leads to the next suffix. O_APPEND matters
    // after a broken line was cut off: the next write starts at the new end instead of leaving a
    // gap.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0664);
    if (fd < 0 && errno == ENOENT && !made_folder) {
      // The folder a full disk kept the initialisation from making (its last level only).
      made_folder = true;
      const std::string folder = prefix_.substr(0, prefix_.rfind('/') + 1);
      if (!folder.empty() && ::mkdir(folder.c_str(), 0775) == 0) {
        // Cancels the loop's increment, so the same name is tried again in the new folder;
        // made_folder keeps this from repeating.
        --attempt;
        continue;
      }
      if (folder.empty()) errno = ENOENT;  // else why the folder could not be made
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error_ = errno;
      return false;
    }
    char created[64];
    std::snprintf(created, sizeof(created), "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string header = std::string("Log file created at: ") + created + "\n" +
                         "Running on machine: " + HostName() + "\n" +
                         "Log line format: [IWEF]yyyymmdd hh:mm:ss.uuuuuu threadid "
                         "file:line] msg\n";
    if (!platform::WriteAll(fd, header)) {
      // Not one more empty file per try while the disk is full.
      error_ = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
    fd_ = fd;
    file_name_ = name;
    opened_at_ = timestamp;
    length_ = header.size();
    return true;
  }
  error_ = EEXIST;
  return false;
}

bool RecordFileLogger::WritePending(time_t timestamp) {
  while (!pending_.empty()) {
    // The limit is checked before a line is written, so a line is not split between files, and a
    // file may exceed the limit by part of its last line.
    if (fd_ >= 0 && length_ >= MaxLogBytes()) CloseFile();
    if (fd_ < 0 && !OpenNewFile(timestamp)) {
      Complain("cannot create a record file");
      return false;
    }
    const std::string& line = pending_.front();
    if (!platform::WriteAll(fd_, line)) {
      // Saved before ftruncate can change errno. The line stays at the front of the queue and is
      // tried first next time.
      error_ = errno;
      // What went in of the line is cut off again; a file that cannot even be cut back is
      // left with that broken last line (never read as a record) and a new one follows.
      if (::ftruncate(fd_, static_cast<off_t>(length_)) != 0) CloseFile();
      Complain("cannot write the record files");
      return false;
    }
    length_ += line.size();
    pending_bytes_ -= line.size();
    pending_.pop_front();
  }
  if (complained_ && lost_ > lost_reported_) {
    std::fprintf(stderr, "Usage records are written again (prefix %s); %llu were lost\n",
                 prefix_.c_str(), static_cast<unsigned long long>(lost_ - lost_reported_));
    lost_reported_ = lost_;
  }
  complained_ = false;  // the shortage is over
  return true;
}

// Writes to stderr directly because a LOG message could come back into Write, which would wait for
// the mutex this thread already holds.
void RecordFileLogger::Complain(const char* what) {
  if (complained_) return;
  complained_ = true;
  std::fprintf(stderr,
               "Usage records %s (prefix %s): %s; they wait in memory up to %llu bytes, "
               "later ones are lost\n",
               what, prefix_.c_str(), std::strerror(error_),
               static_cast<unsigned long long>(MaxLogBytes()));
}

void RecordFileLogger::Write(bool, time_t timestamp, const char* message, size_t message_len) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (prefix_.empty()) return;  // no record files configured yet
  // Those waiting go first, and may make room.
  if (!pending_.empty() && !WritePending(timestamp) &&
      pending_bytes_ + message_len > MaxLogBytes()) {
    // With a limit of 1048576 bytes and 1048500 waiting, a line of 100 bytes is dropped and one of
    // 50 is still queued. When nothing waits, a line is accepted whatever its size.
    ++lost_;
    return;
  }
  // Queued before it is written, so a failed write needs no extra step to keep it.
  pending_.emplace_back(message, message_len);
  pending_bytes_ += message_len;
  WritePending(timestamp);
}

void RecordFileLogger::WriteRecordLine(const char* file, int line, const std::string& text) {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  const char* base = std::strrchr(file, '/');
  char prefix[256];
  const int length =
      std::snprintf(prefix, sizeof(prefix), "I%04d%02d%02d %02d:%02d:%02d.%06ld %5u %s:%d] ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<long>(now.tv_usec),
                    static_cast<unsigned>(::syscall(SYS_gettid)), base ? base + 1 : file, line);
  // snprintf returns the length it wanted, which may exceed the buffer, so it is capped at 255.
  // The closing "] " of the prefix followed by a record's "{" is the marker that Read searches
  // for.
  std::string message(prefix, length > 0 ? std::min<size_t>(length, sizeof(prefix) - 1) : 0);
  message += text;
  if (message.back() != '\n') message += '\n';
  Write(false, now.tv_sec, message.data(), message.size());
}

void RecordFileLogger::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!prefix_.empty()) WritePending(::time(nullptr));
}

google::uint32 RecordFileLogger::LogSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<google::uint32>(length_);
}

void RecordFileLogger::FlushAtRelease() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_.empty() || (!prefix_.empty() && WritePending(::time(nullptr)))) return;
  // With 3 lines waiting and 5 lost, 2 of them already reported, 6 are announced.
  const uint64_t lost = pending_.size() + (lost_ - lost_reported_);
  std::fprintf(stderr,
               "Usage records cannot be written (prefix %s): %s; the library is released, %llu "
               "are lost\n",
               prefix_.c_str(), std::strerror(error_), static_cast<unsigned long long>(lost));
  pending_.clear();
  pending_bytes_ = 0;
  lost_reported_ = lost_;
  complained_ = false;
}

void RecordFileLogger::RollIfOlderThan(time_t now, int64_t age_limit) {
  if (age_limit <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // This just closes the file; the next write opens another. If the clock went back, the
  // difference is negative and the file stays open.
  if (fd_ >= 0 && static_cast<int64_t>(now - opened_at_) >= age_limit) CloseFile();
}

}  // namespace eventwell
