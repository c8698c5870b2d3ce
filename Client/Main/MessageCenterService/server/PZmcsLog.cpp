#include "PZmcsLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

namespace PZmc {
namespace {

const char kLoggerName[] = "PZmcServerLog";

// Lines are formatted and written by the channel's own thread: the routing thread and the
// receive threads only queue them, so a slow disk or console never holds a message back.
Poco::AutoPtr<Poco::AsyncChannel>& Writer() {
  static Poco::AutoPtr<Poco::AsyncChannel> writer;
  return writer;
}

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

}  // namespace

void SetupLogger(const std::string& file_path) {
  static std::once_flag once;
  std::call_once(once, [&file_path] {
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel);
    splitter->addChannel(console);

    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    try {
      file->setProperty(Poco::FileChannel::PROP_PATH, file_path);
      file->setProperty(Poco::FileChannel::PROP_ROTATION, "weekly");
      file->setProperty(Poco::FileChannel::PROP_ARCHIVE, "timestamp");
      file->setProperty(Poco::FileChannel::PROP_TIMES, "local");
      file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "5");
      file->open();
      Poco::AutoPtr<QuietChannel> quiet(new QuietChannel(file.get()));
      splitter->addChannel(quiet);
    } catch (...) {
      // No file: the console still gets every line.
    }

    Poco::AutoPtr<Poco::PatternFormatter> pattern(
        new Poco::PatternFormatter("[%Y-%m-%d %H:%M:%S.%i] %p - %t"));
    Poco::AutoPtr<Poco::FormattingChannel> formatting(
        new Poco::FormattingChannel(pattern, splitter));

    Writer() = new Poco::AsyncChannel(formatting);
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
