#include "uMediaLibs.h"

#include <dlfcn.h>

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
  Dl_info info{};
  std::string dir;
  if (dladdr(reinterpret_cast<void*>(&MediaLibraryDir), &info) && info.dli_fname)
    dir = platform::DirName(info.dli_fname);
  if (dir.empty()) dir = platform::ExeDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void SetMediaLibraryDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_dir_mu);
  g_dir_override = dir;
  if (!g_dir_override.empty() && g_dir_override.back() != '/') g_dir_override += '/';
}

}  // namespace taskverbs
