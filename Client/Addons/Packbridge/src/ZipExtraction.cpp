// Every entry of an archive written below a folder.
#include <sys/stat.h>

#include <memory>

#include "FolderZipSync.h"
#include "platform/zip_archive.h"
#include "platform/zip_extract.h"

namespace packbridge {
namespace {

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

int32_t ResultOf(platform::ZipEntryFault fault) {
  switch (fault) {
    case platform::ZipEntryFault::kNotOpened:
      return kArchiveNotOpened;
    case platform::ZipEntryFault::kNotRead:
      return kEntryNotRead;
    case platform::ZipEntryFault::kUnsafeName:  // an absolute name or one with a ".." part
    case platform::ZipEntryFault::kOutputNotCreated:
    case platform::ZipEntryFault::kOutputNotWritten:
      break;
  }
  return kOutputNotCreated;
}

}  // namespace

int32_t UnZipArchive(const std::string& archive_path, const std::string& folder) {
  std::string path = UnixPath(archive_path);
  struct stat st;
  // Only a regular file is an archive: a folder or a missing one is none, and a pipe would hang.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kNoArchive;
  int error = 0;
  std::unique_ptr<zip_t, ArchiveDiscard> archive(platform::OpenZipArchive(path, &error));
  if (!archive) return error;

  std::string destination = folder;
  if (destination.empty() || (destination.back() != '\\' && destination.back() != '/'))
    destination += "/";
  // A name flagged UTF-8 is UTF-8; any other is in the ANSI code page (GBK), as this suite's
  // archives hold them. The first entry that cannot be unpacked ends the work; the files
  // before it stay.
  int32_t result = kDone;
  platform::ZipExtractOptions options;
  options.on_failure = [&](const platform::ZipEntryFailure& failure) {
    result = ResultOf(failure.fault);
    return false;
  };
  platform::ExtractZip(archive.get(), UnixPath(destination), options);
  return result;
}

}  // namespace packbridge
