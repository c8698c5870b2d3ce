// The command module's zip reading: a package's entry names (the zip-code command) and its
// extraction below a folder (the unzip, file-unzip and download-package commands). The
// package is unpacked into "jail/out" of the target's temporary folder; anything else
// appearing there or in "jail" is an entry that got out.
#include <vector>

#include "FuzzSupport.h"
#include "uFileMgr.h"
#include "uZipUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = [] {
    // A bomb's entries may declare gigabytes; each file it writes stops at 4 MB.
    vantrel_fuzz::LimitFileSize(4 << 20);
    return true;
  }();
  (void)limited;
  std::string package = vantrel_fuzz::WriteTempFile("package.zip", data, size);
  std::vector<std::string> names;
  taskverbs::ReadZipEntryNames(package, &names);
  taskverbs::ExtractZipFile(package, vantrel_fuzz::FreshFolder("jail/out"));
  vantrel_fuzz::CheckOnlyNames(vantrel_fuzz::TempFolder(), {"jail", "package.zip"});
  vantrel_fuzz::CheckOnlyNames(vantrel_fuzz::TempFolder() + "/jail", {"out"});
  return 0;
}
