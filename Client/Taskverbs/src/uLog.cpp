#include "uLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "platform/file_write.h"
#include "platform/paths.h"

namespace taskverbs {

namespace {

std::mutex g_log_mu;
int g_log_file = -1;
std::string g_default_path;

void CloseLocked() {
  if (g_log_file >= 0) ::close(g_log_file);
  g_log_file = -1;
}

// A name that is not the log's own file (a link, a hard link, a FIFO) is refused untouched:
// an I/O error for the caller, never a wait on a FIFO with the database locked.
void OpenLocked(const std::string& path) {
  CloseLocked();
  platform::CreateDirectories(platform::DirName(path));
  g_log_file = platform::OpenLogForAppending(path);
  if (g_log_file < 0)
    throw std::runtime_error("cannot open the log file " + path + ": " + std::strerror(errno));
}

}  // namespace

void TLog::openLog(const std::string& Args) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  OpenLocked(Args);
}

void TLog::log(const std::string& logContent) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_log_file < 0) {
    if (g_default_path.empty()) return;
    OpenLocked(g_default_path);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  if (!platform::WriteAll(g_log_file, std::string(stamp) + "  Log " + logContent + "\r\n"))
    throw std::runtime_error(std::string("cannot write the log file: ") + std::strerror(errno));
}

void TLog::closeLog() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  CloseLocked();
}

void TLog::SetDefaultPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_default_path = path;
}

std::string TLog::DefaultPath() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  return g_default_path;
}

}  // namespace taskverbs
