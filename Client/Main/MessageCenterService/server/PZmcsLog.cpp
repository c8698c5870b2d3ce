#include "PZmcsLog.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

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

// Lines are formatted and written by this channel's own thread, in batches: the routing
// thread and the receive threads only queue them, so a slow disk or console never holds a
// message back, and a busy hub writes many lines per write(2).
class BatchWriterChannel : public Poco::Channel {
 public:
  BatchWriterChannel(Poco::AutoPtr<Poco::Formatter> formatter, Poco::AutoPtr<Poco::Channel> file)
      : formatter_(std::move(formatter)), file_(std::move(file)) {
    thread_ = std::thread([this] { Run(); });
  }
  void log(const Poco::Message& msg) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopped_) return;
    queue_.push_back(msg);
    if (idle_) ready_.notify_one();
  }
  void close() override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopped_) return;
      stopped_ = true;
    }
    ready_.notify_one();
    thread_.join();  // writes what was queued first
  }

 protected:
  ~BatchWriterChannel() override { close(); }

 private:
  void Run() {
    std::vector<Poco::Message> batch;
    std::string text, line;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        idle_ = true;
        ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        idle_ = false;
        if (queue_.empty()) return;  // stopped and drained
        batch.swap(queue_);
      }
      text.clear();
      for (const Poco::Message& msg : batch) {
        line.clear();
        formatter_->format(msg, line);
        text += line;
        text += '\n';
      }
      WriteAll(2, text);
      if (file_) {
        // One entry for the batch: the file channel adds the last line end itself.
        file_->log(Poco::Message(batch.front().getSource(), text.substr(0, text.size() - 1),
                                 batch.front().getPriority()));
      }
      batch.clear();
    }
  }

  static void WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // no console: the file still gets every line
      at += static_cast<size_t>(n);
    }
  }

  Poco::AutoPtr<Poco::Formatter> formatter_;
  Poco::AutoPtr<Poco::Channel> file_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<Poco::Message> queue_;
  bool idle_ = false;
  bool stopped_ = false;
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
