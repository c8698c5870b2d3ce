#include "platform/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

zip_t* OpenZipArchive(const std::string& path, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  // Not blocking on open, then only a regular file: the check and the read are of one file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // libzip's own codes for a file it cannot open.
    *error = fd >= 0 ? ZIP_ER_INVAL : errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN;
    if (fd >= 0) close(fd);
    return nullptr;
  }
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, error);
  if (!archive) {
    close(fd);  // zip_fdopen keeps the descriptor only when it succeeds
    return nullptr;
  }
  // Every entry's data lies in the file once; together they cannot be more than the file.
  const zip_uint64_t file_size = static_cast<zip_uint64_t>(st.st_size);
  zip_uint64_t claimed = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t entry;
    zip_stat_init(&entry);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &entry) != 0 ||
        !(entry.valid & ZIP_STAT_COMP_SIZE))
      continue;
    claimed += entry.comp_size;
    if (entry.comp_size > file_size || claimed > file_size) {
      zip_discard(archive);
      *error = ZIP_ER_INCONS;
      return nullptr;
    }
  }
  return archive;
}

}  // namespace platform
