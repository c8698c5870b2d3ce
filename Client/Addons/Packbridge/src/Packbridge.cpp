// Packbridge's C exports. No exception leaves them: one that escapes the work answers 1100.
#include "Packbridge.h"

#include <string>

#include "FolderZipSync.h"

namespace {

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

extern "C" int32_t SyncZipFiles(const char* folder, const char* archivePath) {
  try {
    packbridge::FolderZipSync sync(Text(folder), Text(archivePath));
    return sync.Run();
  } catch (...) {
    return packbridge::kFailed;
  }
}

extern "C" int32_t UnZipFiles(const char* archivePath, const char* folder) {
  try {
    return packbridge::UnZipArchive(Text(archivePath), Text(folder));
  } catch (...) {
    return packbridge::kFailed;
  }
}
