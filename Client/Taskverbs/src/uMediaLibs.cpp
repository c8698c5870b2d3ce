/*
 * Keeps an optional folder override behind a mutex and otherwise works out the module's folder on
 * each call; both results end in '/'.
 */
#include "uMediaLibs.h"

#include <mutex>

#include "platform/paths.h"

namespace taskverbs {

namespace {
std::mutex g_dir_mu;
std::string g_dir_override;
}  // namespace

std::string MediaLibraryDir() {
  {
    std::lock_guard<std::mutex> lock(g_dir_mu);
    if (!g_dir_override.empty()) return g_dir_override;
  }
  // The function's own address tells which loaded module contains this code.
  std::string dir = platform::ModuleDir(reinterpret_cast<const void*>(&MediaLibraryDir));
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void SetMediaLibraryDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_dir_mu);
  g_dir_override = dir;
  if (!g_dir_override.empty() && g_dir_override.back() != '/') g_dir_override += '/';
}

}  // namespace taskverbs
