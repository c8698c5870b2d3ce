#include "platform/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

// Callers cannot see the block size; a larger one keeps extraction near unzip's speed.
constexpr size_t kCopyBlock = 64 * 1024;

struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The folder `rel` ("a/b") below the open folder `base`, each level made when missing and
// opened without following a link, so a link planted in the destination leads nothing out of
// it. -1 when a level is a link or no folder, or cannot be made.
int OpenFolderBelow(int base, const std::string& rel) {
  int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  while (fd >= 0 && start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    int next = -1;
    if (::mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST)
      next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Opens the file `name` in the open folder `dir` to be written from its start. What stands
// there is looked at first, so a link is not followed and a FIFO or device is never opened;
// a file with a second name elsewhere gives way to a file of the entry's own. -1 otherwise.
int OpenOutputAt(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return -1;
    if (st.st_nlink > 1 && ::unlinkat(dir, name.c_str(), 0) != 0) return -1;
  }
  // O_NONBLOCK and the second look: a FIFO put there since must neither stall nor be written.
  const int fd = ::openat(
      dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies the entry's recorded size into `fd`; false with the fault otherwise.
bool CopyEntry(zip_file_t* entry, zip_uint64_t size, int fd, std::vector<char>* block,
               ZipEntryFault* fault) {
  zip_uint64_t written = 0;
  while (written < size) {
    const zip_uint64_t want = std::min<zip_uint64_t>(block->size(), size - written);
    const zip_int64_t got = zip_fread(entry, block->data(), want);
    if (got <= 0) {
      *fault = ZipEntryFault::kNotRead;
      return false;
    }
    if (!WriteAll(fd, block->data(), static_cast<size_t>(got))) {
      *fault = ZipEntryFault::kOutputNotWritten;
      return false;
    }
    written += static_cast<zip_uint64_t>(got);
  }
  // libzip checks the CRC when the data is read to its end; the last read shows it.
  char probe;
  if (zip_fread(entry, &probe, 1) != 0) {
    *fault = ZipEntryFault::kNotRead;
    return false;
  }
  return true;
}

}  // namespace

std::string ZipEntryPath(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] == '/' || (path.size() > 1 && path[1] == ':')) return std::string();
  std::string out;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string();
    out += (out.empty() ? "" : "/") + part;
  }
  if (!out.empty() && path.back() == '/') out += '/';
  return out;
}

std::string ZipEntryName(zip_t* archive, zip_uint64_t index, bool utf8_by_content) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (!raw) return std::string();
  const std::string name = raw;
  if (IsAscii(name)) return name;
  // libzip's strict reading leaves exactly the names flagged UTF-8 as they are (it reads the
  // others as CP437).
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  const bool flagged = strict && std::strcmp(strict, raw) == 0;
  if ((flagged || utf8_by_content) && IsUtf8(name)) return name;
  return AnsiToUtf8(name);
}

bool ExtractZip(zip_t* archive, const std::string& folder, const ZipExtractOptions& options) {
  std::string base = folder;
  std::replace(base.begin(), base.end(), '\\', '/');
  // The folder itself is the caller's name (a link there is followed); below it nothing is.
  if (!base.empty()) CreateDirectories(base);
  const int root = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<char> block(kCopyBlock);
  bool all = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    ZipEntryFailure failure{index, ZipEntryName(archive, index, options.utf8_by_content),
                            ZipEntryFault::kUnsafeName, 0};
    const std::string rel = ZipEntryPath(failure.name);
    bool ok = !rel.empty();
    if (ok) {
      failure.fault = ZipEntryFault::kOutputNotCreated;
      const bool is_folder = rel.back() == '/';
      const int dir = root < 0 ? -1 : OpenFolderBelow(root, is_folder ? rel : DirName(rel));
      ok = dir >= 0;
      if (ok && !is_folder) {
        zip_stat_t st;
        zip_stat_init(&st);
        std::unique_ptr<zip_file_t, EntryClose> entry;
        if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
          entry.reset(zip_fopen_index(archive, index, 0));
        const int fd = entry ? OpenOutputAt(dir, BaseName(rel)) : -1;
        if (!entry) {
          failure.fault = ZipEntryFault::kNotOpened;
          failure.zip_error = zip_error_code_zip(zip_get_error(archive));
          ok = false;
        } else if (fd < 0) {
          ok = false;
        } else {
          ok = CopyEntry(entry.get(), st.size, fd, &block, &failure.fault);
          if (!ok && failure.fault == ZipEntryFault::kNotRead)
            failure.zip_error = zip_error_code_zip(zip_file_get_error(entry.get()));
          if (::close(fd) != 0 && ok) {
            failure.fault = ZipEntryFault::kOutputNotWritten;
            ok = false;
          }
        }
      }
      if (dir >= 0) ::close(dir);
    }
    if (ok) continue;
    all = false;
    if (!options.on_failure || !options.on_failure(failure)) break;
  }
  if (root >= 0) ::close(root);
  return all;
}

}  // namespace platform
