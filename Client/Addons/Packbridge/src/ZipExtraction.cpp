// Every entry of an archive written below a folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "FolderZipSync.h"
#include "platform/file_write.h"
#include "platform/text.h"
#include "platform/zip_archive.h"

namespace packbridge {
namespace {

// Callers cannot see the block size; a larger one keeps extraction near unzip's speed.
constexpr size_t kCopyBlock = 64 * 1024;

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

bool IsAscii(const char* text) {
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

// The entry's name as a UTF-8 path with "/" between the parts. A name flagged as UTF-8 is
// UTF-8; any other is in the ANSI code page (GBK), as this suite's archives hold them. libzip's
// strict reading leaves exactly the flagged names as they are (it reads the others as CP437).
std::string EntryPath(zip_t* archive, zip_uint64_t index, const char* raw) {
  std::string path = raw;
  if (!IsAscii(raw)) {
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!strict || std::strcmp(strict, raw) != 0) path = platform::AnsiToUtf8(raw);
  }
  return UnixPath(path);
}

// An absolute name or one with a ".." part would write outside the destination.
bool StaysInside(const std::string& path) {
  if (!path.empty() && path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Copies the entry's recorded size into `fd`. An entry that ends early or fails its check
// sum ends the extraction; the file keeps what was written.
int32_t CopyEntry(zip_file_t* entry, zip_uint64_t size, int fd, std::vector<char>* block) {
  zip_uint64_t written = 0;
  while (written < size) {
    zip_uint64_t want = std::min<zip_uint64_t>(block->size(), size - written);
    zip_int64_t got = zip_fread(entry, block->data(), want);
    if (got <= 0) return kEntryNotRead;
    if (!platform::WriteAll(fd, block->data(), static_cast<size_t>(got))) return kOutputNotCreated;
    written += static_cast<zip_uint64_t>(got);
  }
  // libzip checks the CRC when the data is read to its end; the last read shows it.
  char probe;
  if (zip_fread(entry, &probe, 1) != 0) return kEntryNotRead;
  return kDone;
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
  destination = UnixPath(destination);
  std::vector<char> block(kCopyBlock);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_uint64_t index = static_cast<zip_uint64_t>(i);
    zip_stat_t entry_stat;
    zip_stat_init(&entry_stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &entry_stat) != 0 ||
        !(entry_stat.valid & ZIP_STAT_NAME) || !(entry_stat.valid & ZIP_STAT_SIZE))
      continue;
    std::string name = EntryPath(archive.get(), index, entry_stat.name);
    if (!StaysInside(name)) return kOutputNotCreated;
    std::string parent = destination + ParentFolder(name);
    if (!FolderExists(parent)) CreateFolderPath(parent);
    if (!name.empty() && name.back() == '/') continue;  // a folder entry

    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return kArchiveNotOpened;
    std::string output = destination + name;
    // Not blocking on open and then only a regular file: a pipe there must not hang the work.
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat out_stat;
    if (fd >= 0 && (fstat(fd, &out_stat) != 0 || !S_ISREG(out_stat.st_mode))) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) return kOutputNotCreated;
    int32_t copied = CopyEntry(entry.get(), entry_stat.size, fd, &block);
    if (close(fd) != 0 && copied == kDone) copied = kOutputNotCreated;
    if (copied != kDone) return copied;
  }
  return kDone;
}

}  // namespace packbridge
