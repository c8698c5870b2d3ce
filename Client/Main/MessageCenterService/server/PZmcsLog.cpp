#include "PZmcsLog.h"

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PZmc {
namespace {

const char kLoggerName[] = "PZmcServerLog";

// The file channel throws when its folder is gone or the disk is full; a log line must never
// cost the connection or the thread that writes it.
class QuietChannel : public Poco::Channel {
 public:
  explicit QuietChannel(Poco::Channel* inner) : inner_(inner, true) {}
  void open() override {
    try {
      inner_->open();
    } catch (...) {
    }
  }
  void close() override {
    try {
      inner_->close();
    } catch (...) {
    }
  }
  void log(const Poco::Message& msg) override {
    try {
      inner_->log(msg);
    } catch (...) {
    }
  }

 private:
  Poco::AutoPtr<Poco::Channel> inner_;
};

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

// Lines are formatted and written by this channel's own thread, in batches: the routing
// thread and the receive threads only queue them, so a slow disk or console never holds a
// message back. The writer is woken by the first line of a batch and then gathers lines for
// a while, so a busy hub pays no wake-up per line and writes many lines per write(2). The
// queue is bounded: lines beyond it are dropped and counted in the file.
class BatchWriterChannel : public Poco::Channel {
 public:
  BatchWriterChannel(Poco::AutoPtr<Poco::Formatter> formatter, Poco::AutoPtr<Poco::Channel> file)
      : formatter_(std::move(formatter)), file_(std::move(file)) {
    queue_.reserve(kWakeLines);
    thread_ = std::thread([this] { Run(); });
  }
  void log(const Poco::Message& msg) override {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopping_) return;
      if (queue_.size() >= kMaxQueuedLines) {
        ++dropped_;
        return;
      }
      queue_.push_back(msg);
      wake = waiting_ && (queue_.size() == 1 || queue_.size() == kWakeLines);
    }
    if (wake) ready_.notify_one();
  }
  // Writes what is queued, waiting at most kStopWait for it; then the rest is dropped.
  void close() override {
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (stopping_) return;
      stopping_ = true;
      ready_.notify_one();
      if (!done_.wait_for(lock, kStopWait, [this] { return finished_; })) abandon_ = true;
    }
    thread_.join();
  }

 protected:
  ~BatchWriterChannel() override { close(); }

 private:
  static constexpr size_t kMaxQueuedLines = 16384;
  static constexpr size_t kWakeLines = 1024;
  static constexpr auto kGather = std::chrono::milliseconds(50);
  static constexpr auto kStopWait = std::chrono::seconds(2);

  void Run() {
    std::vector<Poco::Message> batch;
    batch.reserve(kWakeLines);
    std::string text, line;
    for (;;) {
      size_t dropped = 0;
      {
        std::unique_lock<std::mutex> lock(lock_);
        waiting_ = true;
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty() || dropped_ > 0; });
        ready_.wait_for(lock, kGather, [this] { return stopping_ || queue_.size() >= kWakeLines; });
        waiting_ = false;
        if (abandon_ || (stopping_ && queue_.empty() && dropped_ == 0)) break;
        batch.swap(queue_);
        dropped = dropped_;
        dropped_ = 0;
      }
      text.clear();
      if (dropped > 0) {
        line.clear();
        formatter_->format(
            Poco::Message(kLoggerName, Fmt("%zu log lines dropped: the log fell behind.", dropped),
                          Poco::Message::PRIO_WARNING),
            line);
        text += line;
        text += '\n';
      }
      for (const Poco::Message& msg : batch) {
        line.clear();
        formatter_->format(msg, line);
        text += line;
        text += '\n';
      }
      if (file_) {
        // One entry for the batch: the file channel adds the last line end itself.
        file_->log(Poco::Message(kLoggerName, text.substr(0, text.size() - 1),
                                 Poco::Message::PRIO_INFORMATION));
      }
      console_.Write(text, batch.size() + (dropped > 0 ? 1 : 0));
      batch.clear();
    }
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
    done_.notify_all();
  }

  Poco::AutoPtr<Poco::Formatter> formatter_;
  Poco::AutoPtr<Poco::Channel> file_;
  Console console_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::vector<Poco::Message> queue_;
  size_t dropped_ = 0;
  bool waiting_ = false;
  bool stopping_ = false;
  bool abandon_ = false;
  bool finished_ = false;
  std::thread thread_;
};

Poco::AutoPtr<BatchWriterChannel>& Writer() {
  static Poco::AutoPtr<BatchWriterChannel> writer;
  return writer;
}

}  // namespace

void SetupLogger(const std::string& file_path) {
  static std::once_flag once;
  std::call_once(once, [&file_path] {
    // The console (the standard log stream) and the file get the same lines.
    Poco::AutoPtr<Poco::Channel> quiet;
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    try {
      file->setProperty(Poco::FileChannel::PROP_PATH, file_path);
      file->setProperty(Poco::FileChannel::PROP_ROTATION, "weekly");
      file->setProperty(Poco::FileChannel::PROP_ARCHIVE, "timestamp");
      file->setProperty(Poco::FileChannel::PROP_TIMES, "local");
      file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "5");
      file->open();
      quiet = new QuietChannel(file.get());
    } catch (...) {
      // No file: the console still gets every line.
    }

    Poco::AutoPtr<Poco::PatternFormatter> pattern(
        new Poco::PatternFormatter("[%Y-%m-%d %H:%M:%S.%i] %p - %t"));
    Writer() = new BatchWriterChannel(pattern, quiet);
    Poco::Logger& logger = Poco::Logger::get(kLoggerName);
    logger.setChannel(Writer());
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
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

void LogInformation(const std::string& text) {
  Poco::Logger& logger = Log();
  if (!logger.information()) return;
  // A copy takes the process and thread of this thread's first line; only the time is new.
  thread_local const Poco::Message first(kLoggerName, std::string(),
                                         Poco::Message::PRIO_INFORMATION);
  Poco::Message line(first, text);
  line.setTime(Poco::Timestamp());
  logger.log(line);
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
