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

// Opens the output without waiting (a FIFO there would block the open) and only as a regular
// file (a device would take the bytes); -1 otherwise.
int OpenOutput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
  if (!base.empty() && base.back() != '/') base += '/';  // "" is the current folder
  std::vector<char> block(kCopyBlock);
  bool all = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    ZipEntryFailure failure{index, ZipEntryName(archive, index, options.utf8_by_content),
                            ZipEntryFault::kUnsafeName, 0};
    const std::string rel = ZipEntryPath(failure.name);
    bool ok = !rel.empty();
    if (ok && rel.back() == '/') {
      CreateDirectories(base + rel);
      continue;
    }
    if (ok) {
      CreateDirectories(DirName(base + rel));
      zip_stat_t st;
      zip_stat_init(&st);
      std::unique_ptr<zip_file_t, EntryClose> entry;
      if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        entry.reset(zip_fopen_index(archive, index, 0));
      const int fd = entry ? OpenOutput(base + rel) : -1;
      if (!entry) {
        failure.fault = ZipEntryFault::kNotOpened;
        failure.zip_error = zip_error_code_zip(zip_get_error(archive));
        ok = false;
      } else if (fd < 0) {
        failure.fault = ZipEntryFault::kOutputNotCreated;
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
    if (ok) continue;
    all = false;
    if (!options.on_failure || !options.on_failure(failure)) return false;
  }
  return all;
}

}  // namespace platform
