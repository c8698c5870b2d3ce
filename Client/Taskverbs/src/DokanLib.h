#pragma once
// The mount client: the maker's library that shows a book package ("eln" file) as a
// folder tree, built on the Dokan user-mode file system.
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Library;
}

namespace taskverbs {

// int mount_eln_file(const char* eln_file, char* mount_path, int size): eln_file and the
// mount point written into mount_path are UTF-8; 0 = mounted.
using mount_eln_file = int (*)(const char* eln_file, char* mount_path, int size);
// int unmount_eln_file(const char* eln_file): 0 = unmounted.
using unmount_eln_file = int (*)(const char* eln_file);

// The maker's "..\bin\Dokan\KELM_eln_client.dll" was found from the host's working folder
// below plugins/62/, that is in the module's tool folder. It is loaded by full path: from
// plugins/62/bin/Dokan/, else from the literal "../bin/Dokan/" beside the host's folder;
// never from the current folder, which anything may have changed.
inline constexpr const char* kMountClientDll = "Dokan/KELM_eln_client.dll";
inline constexpr const char* kMountClientDllBesideHost = "../bin/Dokan/KELM_eln_client.dll";
inline constexpr int kMountPathSize = 1560;

// The loaded mount client, one per module, loaded on first use and kept until unload.
class DokanDllImporter {
 public:
  DokanDllImporter();
  ~DokanDllImporter();
  // False when the library cannot be loaded or lacks a function (tried again next time).
  bool Load();
  const std::string& dllFile() const { return dllFile_; }

  mount_eln_file MountElnFile = nullptr;
  unmount_eln_file UnmountElnFile = nullptr;

 private:
  std::mutex mu_;
  std::unique_ptr<platform::Library> huser32;
  std::string dllFile_;
};

// One mount or unmount of a package.
class DokanHelper {
 public:
  explicit DokanHelper(std::string elnFileUtf8) : elnFile(std::move(elnFileUtf8)) {}
  static DokanDllImporter& GetDokanDll();
  std::string Mount();  // the mount point, or empty
  bool UnMount();
  const std::string& MountedPath() const { return mountedPath; }

 private:
  std::string tempFolder;   // kept from the maker's interface; unused
  bool createMode = false;  // likewise
  std::string elnFile;      // the package path in UTF-8
  std::string mountedPath;
};

}  // namespace taskverbs
