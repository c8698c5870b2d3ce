/*
 * Mounts and unmounts a package through two functions taken from a library loaded at run time.
 * Mount and UnMount each go through GetDokanDll, which repeats the load on every call until both
 * functions are present, so a null function pointer afterwards means the library is unavailable.
 * Failure shows only in the return value: an empty path or false.
 */
#include "DokanLib.h"

#include <vector>

#include "platform/library.h"
#include "platform/paths.h"
#include "uGlobalVars.h"
#include "uLogger.h"

namespace taskverbs {

DokanDllImporter::DokanDllImporter() = default;
DokanDllImporter::~DokanDllImporter() = default;

bool DokanDllImporter::Load() {
  std::lock_guard<std::mutex> lock(mu_);
  if (huser32 && MountElnFile && UnmountElnFile) return true;
  std::string error;
  // The first existing file decides: if it is there but fails to load, the second place is not
  // tried.
  for (const std::string& file :
       {HostBinDir() + kMountClientDll, HostDir() + kMountClientDllBesideHost}) {
    if (!platform::FileExists(platform::NativeName(file))) continue;
    dllFile_ = file;
    huser32 = platform::Library::Load(dllFile_, "", &error);
    break;
  }
  if (!huser32) {
    LoggerError("mount client %s not loaded: %s", (HostBinDir() + kMountClientDll).c_str(),
                error.empty() ? "no such file" : error.c_str());
    return false;
  }
  MountElnFile = huser32->Function<mount_eln_file>("mount_eln_file");
  UnmountElnFile = huser32->Function<unmount_eln_file>("unmount_eln_file");
  if (!MountElnFile || !UnmountElnFile) {
    LoggerError("mount client %s lacks mount_eln_file or unmount_eln_file", dllFile_.c_str());
    // The pointers lead into the library's code, so they must not outlive it.
    MountElnFile = nullptr;
    UnmountElnFile = nullptr;
    huser32.reset();
    return false;
  }
  return true;
}

DokanDllImporter& DokanHelper::GetDokanDll() {
  static DokanDllImporter importer;
  importer.Load();
  return importer;
}

std::string DokanHelper::Mount() {
  DokanDllImporter& dll = GetDokanDll();
  if (!dll.MountElnFile) return "";
  std::vector<char> buffer(kMountPathSize, '\0');
  if (dll.MountElnFile(elnFile.c_str(), buffer.data(), kMountPathSize) != 0) return "";
  // The string takes the whole buffer, so the trimming below also removes the zero padding: "X:"
  // followed by 1558 NULs ends as two characters.
  std::string path(buffer.data(), buffer.size());
  while (!path.empty() && static_cast<unsigned char>(path.back()) <= ' ') path.pop_back();
  mountedPath = path;
  return mountedPath;
}

bool DokanHelper::UnMount() {
  DokanDllImporter& dll = GetDokanDll();
  if (!dll.UnmountElnFile) return false;
  if (dll.UnmountElnFile(elnFile.c_str()) != 0) return false;
  mountedPath.clear();
  return true;
}

}  // namespace taskverbs
