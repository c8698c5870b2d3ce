// Packbridge's zip reading: an archive unpacked below a folder (UnZipFiles), and the same
// archive brought in step with a small folder tree (SyncZipFiles reads its entries, sizes and
// comments, replaces some and writes the rest back), then the result unpacked again. The
// archive is unpacked into "jail/out" of the target's temporary folder; anything else
// appearing there or in "jail" is an entry that got out.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "FuzzSupport.h"
#include "Packbridge.h"

namespace {

void UnpackAndCheck(const std::string& archive) {
  std::string out = vantrel_fuzz::FreshFolder("jail/out");
  UnZipFiles(archive.c_str(), out.c_str());
  vantrel_fuzz::CheckOnlyNames(vantrel_fuzz::TempFolder(), {"jail", "tree", "archive.zip"});
  vantrel_fuzz::CheckOnlyNames(vantrel_fuzz::TempFolder() + "/jail", {"out"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string tree = [] {
    // The exports print progress on standard output; libFuzzer reports on standard error.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    // A bomb's entries may declare gigabytes; each file it writes stops at 4 MB.
    vantrel_fuzz::LimitFileSize(4 << 20);
    std::string folder = vantrel_fuzz::FreshFolder("tree");
    std::filesystem::create_directories(folder + "/sub");
    vantrel_fuzz::WriteTempFile("tree/a.txt", "alpha\n");
    vantrel_fuzz::WriteTempFile("tree/sub/b.txt", "beta beta beta\n");
    return folder;
  }();
  std::string archive = vantrel_fuzz::WriteTempFile("archive.zip", data, size);
  UnpackAndCheck(archive);
  SyncZipFiles(tree.c_str(), archive.c_str());
  UnpackAndCheck(archive);
  return 0;
}
