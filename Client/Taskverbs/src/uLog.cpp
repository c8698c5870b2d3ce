#include "uLog.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "platform/paths.h"

namespace taskverbs {

namespace {

std::mutex g_log_mu;
std::ofstream g_log_file;
std::string g_default_path;

void OpenLocked(const std::string& path) {
  if (g_log_file.is_open()) g_log_file.close();
  platform::CreateDirectories(platform::DirName(path));
  g_log_file.clear();
  g_log_file.open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!g_log_file) throw std::runtime_error("cannot open the log file " + path);
}

}  // namespace

void TLog::openLog(const std::string& Args) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  OpenLocked(Args);
}

void TLog::log(const std::string& logContent) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (!g_log_file.is_open()) {
    if (g_default_path.empty()) return;
    OpenLocked(g_default_path);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  g_log_file << stamp << "  Log " << logContent << "\r\n";
  g_log_file.flush();
  if (!g_log_file) throw std::runtime_error("cannot write the log file");
}

void TLog::closeLog() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_log_file.is_open()) g_log_file.close();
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
