#include "PZmcsLog.h"

#include <Poco/AutoPtr.h>
#include <Poco/Message.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PZmcsLogFile.h"

namespace PZmc {
namespace {

const char kLoggerName[] = "PZmcServerLog";

// The console copy of the log. The console is whatever standard error the hub was given:
// the tray's terminal, a pipe that a pager stopped reading, nothing at all. A console that
// takes no more costs its copy of the lines, never the file, the routing or the stop.
class Console {
 public:
  Console() {
    struct stat st;
    if (::fstat(2, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
      fd_ = 2;
      socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(2))) {
      // A pipe or a terminal can block a write for ever. A description of our own can be
      // non-blocking without touching the one we share with the tray and its terminal.
      fd_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd_ >= 0) {
        own_ = true;
      } else {
        fd_ = 2;
        polled_ = true;
      }
    } else {
      fd_ = 2;  // a file or a device like /dev/null: writes finish
    }
  }
  ~Console() {
    if (own_) ::close(fd_);
  }

  // Writes as much of `text` as the console takes now; the rest is dropped and counted.
  void Write(const std::string& text, size_t lines) {
    if (fd_ < 0) return;
    if (dropped_ > 0) {
      const std::string note = "[" + std::to_string(dropped_) +
                               " log lines not shown here: the console was not read; the log "
                               "file has them]\n";
      if (!WriteSome(note)) {
        dropped_ += lines;
        return;
      }
      dropped_ = 0;
    }
    if (!WriteSome(text)) dropped_ += lines;
  }

 private:
  // True when all of `text` went out.
  bool WriteSome(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && fd_ >= 0) {
      size_t chunk = text.size() - at;
      if (polled_) {
        // Only the shared, blocking description is left: write no more than a pipe takes
        // whole once it says it has room.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
        chunk = std::min<size_t>(chunk, PIPE_BUF);
      }
      ssize_t n = socket_ ? ::send(fd_, text.data() + at, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(fd_, text.data() + at, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) {
        // Gone for good (its reader ended): the file keeps every line.
        if (own_) ::close(fd_);
        fd_ = -1;
        return false;
      }
      at += static_cast<size_t>(n);
    }
    return at == text.size();
  }

  int fd_ = -1;
  bool own_ = false;
  bool socket_ = false;
  bool polled_ = false;
  size_t dropped_ = 0;
};

// One queued line: what the writer thread needs to format it.
struct QueuedLine {
  int64_t time_us;  // UTC, microseconds since the epoch
  int priority;
  std::string text;
  QueuedLine* next;
};

// Lines are formatted and written by this channel's own thread, in batches. A thread that
// logs only links its line onto a lock-free list, so a hundred receive threads and the
// router never wait on one another or on the disk for a log line. While lines come, the
// writer takes them every few moments on its own; only the first line after a quiet spell
// wakes it. So a busy hub pays no wake-up for its log lines, nor a system call in the
// thread that routes, and writes many lines per write(2). The queue is bounded: lines
// beyond it are dropped and counted in the file. The file rotates weekly (its five archives
// kept) and also once it reaches a size, so a flooding peer cannot fill the disk.
class BatchWriterChannel : public Poco::Channel {
 public:
  // Without a file (its name refused) the console alone gets the lines.
  explicit BatchWriterChannel(Poco::AutoPtr<LogFileChannel> file) : file_(std::move(file)) {
    thread_ = std::thread([this] { Run(); });
  }
  void log(const Poco::Message& msg) override {
    Push(msg.getTime().epochMicroseconds(), msg.getPriority(), msg.getText());
  }
  void Push(int64_t time_us, int priority, std::string text) {
    const size_t queued = queued_.fetch_add(1);
    if (queued >= kMaxQueuedLines) {
      queued_.fetch_sub(1);
      dropped_.fetch_add(1);
      return;
    }
    auto* line = new QueuedLine{time_us, priority, std::move(text), nullptr};
    // Once linked the line is the writer's: only this local copy of what it was linked to
    // may be read afterwards.
    QueuedLine* before = head_.load();
    do {
      line->next = before;
    } while (!head_.compare_exchange_weak(before, line));
    // While lines keep coming the writer looks for them on its own clock: a thread that logs
    // makes no system call for it. Only a writer asleep after a quiet spell, or a queue half
    // full, needs the lock and the wake-up; the writer re-checks the list under the lock
    // before it sleeps, so the wake-up cannot slip past it.
    if ((before == nullptr && sleeping_.load()) || queued == kMaxQueuedLines / 2) {
      std::lock_guard<std::mutex> lock(lock_);
      ready_.notify_one();
    }
  }
  // Writes what is queued, waiting at most kStopWait for it; then the rest is dropped.
  void close() override {
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (stopping_) return;
      stopping_ = true;
      ready_.notify_one();
      if (!done_.wait_for(lock, kStopWait, [this] { return finished_; })) abandon_.store(true);
    }
    thread_.join();
    Free(head_.exchange(nullptr));
    if (file_) file_->close();
  }

 protected:
  ~BatchWriterChannel() override { close(); }

 private:
  static constexpr size_t kMaxQueuedLines = 65536;
  static constexpr auto kGather = std::chrono::milliseconds(50);
  // Looks that found nothing before the writer sleeps until a line wakes it.
  static constexpr int kQuietLooks = 20;
  static constexpr auto kStopWait = std::chrono::seconds(2);

  static void Free(QueuedLine* line) {
    while (line != nullptr) {
      QueuedLine* next = line->next;
      delete line;
      line = next;
    }
  }

  // Takes every queued line, oldest first.
  QueuedLine* TakeAll() {
    QueuedLine* taken = head_.exchange(nullptr);
    QueuedLine* ordered = nullptr;
    size_t count = 0;
    while (taken != nullptr) {
      QueuedLine* next = taken->next;
      taken->next = ordered;
      ordered = taken;
      taken = next;
      ++count;
    }
    queued_.fetch_sub(count);
    return ordered;
  }

  // "[%Y-%m-%d %H:%M:%S.%i] %p - %t" in UTC, as POCO's pattern formatter writes it.
  void Format(int64_t time_us, int priority, const std::string& text, std::string* out) {
    const int64_t seconds = time_us >= 0 ? time_us / 1000000 : (time_us - 999999) / 1000000;
    if (seconds != cached_second_) {
      cached_second_ = seconds;
      const time_t t = static_cast<time_t>(seconds);
      struct tm tm;
      gmtime_r(&t, &tm);
      char date[64];
      std::snprintf(date, sizeof date, "[%04d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      cached_date_ = date;
    }
    const int millis = static_cast<int>((time_us - seconds * 1000000) / 1000);
    out->append(cached_date_);
    out->push_back(static_cast<char>('0' + millis / 100));
    out->push_back(static_cast<char>('0' + millis / 10 % 10));
    out->push_back(static_cast<char>('0' + millis % 10));
    out->append("] ");
    out->append(PriorityName(priority));
    out->append(" - ");
    out->append(text);
    out->push_back('\n');
  }

  static const char* PriorityName(int priority) {
    static const char* const kNames[] = {"",       "Fatal",       "Critical", "Error", "Warning",
                                         "Notice", "Information", "Debug",    "Trace"};
    return priority >= 1 && priority <= 8 ? kNames[priority] : "";
  }

  void Run() {
    std::string text;
    int quiet_looks = kQuietLooks;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        if (quiet_looks >= kQuietLooks) {
          sleeping_.store(true);
          ready_.wait(
              lock, [this] { return stopping_ || head_.load() != nullptr || dropped_.load() > 0; });
          sleeping_.store(false);
        }
        if (!stopping_) {
          // Gather: one batch for the lines of the next moments (sooner when the queue
          // fills half way).
          ready_.wait_for(lock, kGather,
                          [this] { return stopping_ || queued_.load() >= kMaxQueuedLines / 2; });
        }
        if (abandon_.load()) break;
        if (stopping_ && head_.load() == nullptr && dropped_.load() == 0) break;
      }
      QueuedLine* batch = TakeAll();
      const size_t dropped = dropped_.exchange(0);
      quiet_looks = batch == nullptr && dropped == 0 ? quiet_looks + 1 : 0;
      text.clear();
      size_t lines = 0;
      if (dropped > 0) {
        const int64_t now = Poco::Timestamp().epochMicroseconds();
        Format(now, Poco::Message::PRIO_WARNING,
               Fmt("%zu log lines dropped: the log fell behind.", dropped), &text);
        ++lines;
      }
      for (QueuedLine* line = batch; line != nullptr; line = line->next) {
        Format(line->time_us, line->priority, line->text, &text);
        ++lines;
      }
      Free(batch);
      if (file_ && !text.empty()) file_->Write(text);
      console_.Write(text, lines);
    }
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
    done_.notify_all();
  }

  Poco::AutoPtr<LogFileChannel> file_;
  Console console_;
  int64_t cached_second_ = INT64_MIN;
  std::string cached_date_;

  std::atomic<QueuedLine*> head_{nullptr};  // newest first
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> dropped_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> abandon_{false};
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable done_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

Poco::AutoPtr<BatchWriterChannel>& Writer() {
  static Poco::AutoPtr<BatchWriterChannel> writer;
  return writer;
}

}  // namespace

void SetupLogger(const std::string& file_path, uint64_t rotate_bytes) {
  static std::once_flag once;
  std::call_once(once, [&file_path, rotate_bytes] {
    // The console (the standard log stream) and the file get the same lines.
    Poco::AutoPtr<LogFileChannel> file(new LogFileChannel(
        file_path, rotate_bytes, [](const std::string& text) { Log().warning(text); }));
    std::string refused;
    if (!file->Open()) {
      refused = file->Refused();
      file = nullptr;
    }
    Writer() = new BatchWriterChannel(file);
    Poco::Logger& logger = Poco::Logger::get(kLoggerName);
    logger.setChannel(Writer());
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    // A name that is no file of the log's own (a link, a FIFO), or a folder reached through
    // a link, is left as it is; the hub runs on with its console.
    if (!refused.empty()) {
      logger.warning("Cannot open the log file " + file_path + ": " + refused +
                     "; the log goes to the standard error only.");
    }
  });
}

void ShutdownLogger() {
  // Writes what is queued, then joins the channel's thread.
  if (Writer()) Writer()->close();
}

Poco::Logger& Log() {
  static Poco::Logger& logger = Poco::Logger::get(kLoggerName);
  return logger;
}

void LogInformation(std::string text) {
  Poco::Logger& logger = Log();
  if (!logger.information()) return;
  if (Writer()) {
    Writer()->Push(Poco::Timestamp().epochMicroseconds(), Poco::Message::PRIO_INFORMATION,
                   std::move(text));
  } else {
    logger.information(text);
  }
}

std::string Fmt(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace PZmc
