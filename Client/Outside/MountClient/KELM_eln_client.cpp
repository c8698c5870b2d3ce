// Stand-in for the mount client. The mount point of a package depends only on the package's
// absolute path, so a later process can unmount what an earlier one mounted.
//
//   int mount_eln_file(const char* eln_file, char* mount_path, int size)
//     0: mounted (or already mounted); the mount point, UTF-8 and NUL-terminated, is in
//     mount_path. -1 bad arguments, -2 no such package, -3 not a package, -4 mount_path too
//     small, -5 the package could not be unpacked.
//   int unmount_eln_file(const char* eln_file)
//     0: unmounted; -1 bad arguments, -2 not mounted, -5 the mount point could not be removed.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "platform/zip_archive.h"
#include "platform/zip_extract.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;

// Empty when there is no private runtime folder to unpack into.
std::string MountPointOf(const std::string& eln) {
  const std::string runtime = platform::RuntimeDir();
  if (runtime.empty()) return std::string();
  std::error_code ec;
  const std::string absolute = fs::absolute(eln, ec).lexically_normal().string();
  uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : absolute) hash = (hash ^ c) * 1099511628211ULL;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return runtime + "/eln/" + name;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mount_eln_file(const char* eln_file,
                                                                     char* mount_path, int size) {
  if (!eln_file || !*eln_file || !mount_path || size <= 0) return -1;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!platform::FileExists(eln_file)) return -2;
  const std::string point = MountPointOf(eln_file);
  if (point.empty()) return -5;
  if (point.size() + 1 > static_cast<size_t>(size)) return -4;
  std::error_code ec;
  if (!fs::is_directory(point, ec)) {
    int err = 0;
    zip_t* archive = platform::OpenZipArchive(eln_file, &err);
    if (!archive) return -3;
    const std::string partial = point + ".part";
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    // Package names come from Chinese Windows tools: UTF-8, else GBK.
    platform::ZipExtractOptions options;
    options.utf8_by_content = true;
    const bool unpacked = platform::ExtractZip(archive, partial, options);
    zip_discard(archive);
    if (!unpacked || (fs::rename(partial, point, ec), ec)) {
      fs::remove_all(partial, ec);
      return -5;
    }
  }
  std::memset(mount_path, 0, static_cast<size_t>(size));
  std::memcpy(mount_path, point.data(), point.size());
  return 0;
}

extern "C" __attribute__((visibility("default"))) int unmount_eln_file(const char* eln_file) {
  if (!eln_file || !*eln_file) return -1;
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string point = MountPointOf(eln_file);
  std::error_code ec;
  if (point.empty() || !fs::is_directory(point, ec)) return -2;
  fs::remove_all(point, ec);
  return ec ? -5 : 0;
}
