/*
 * Adds files to a zip archive and lists entry names through libzip. AddFilesToZip checks all names
 * before opening, and changes reach the disk only in zip_close; earlier failures discard them and
 * return a nonzero libzip code.
 */
#include "uZipUtil.h"

#include <zip.h>

#include "platform/zip_archive.h"
#include "platform/zip_extract.h"

namespace taskverbs {

int AddFilesToZip(const std::string& ZipPath, const std::vector<TZipItem>& Items) {
  // A name must already be in the form ZipEntryPath returns, and "docs/" is refused for its
  // trailing slash. One bad name rejects the whole batch.
  for (const TZipItem& item : Items)
    if (item.Entry.empty() || item.Entry.back() == '/' ||
        platform::ZipEntryPath(item.Entry) != item.Entry)
      return ZIP_ER_INVAL;
  int error = 0;
  zip_t* archive = zip_open(ZipPath.c_str(), ZIP_CREATE, &error);
  if (!archive) return error ? error : ZIP_ER_OPEN;
  for (const TZipItem& item : Items) {
    zip_source_t* source = zip_source_file(archive, item.File.c_str(), 0, -1);
    if (!source || zip_file_add(archive, item.Entry.c_str(), source,
                                ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // The archive owns the source only after a successful add. The error is read before
      // zip_discard frees the archive.
      if (source) zip_source_free(source);
      error = zip_error_code_zip(zip_get_error(archive));
      zip_discard(archive);
      return error ? error : ZIP_ER_INTERNAL;
    }
  }
  // The files are read here; libzip writes a temporary file and renames it at the end.
  if (zip_close(archive) != 0) {
    error = zip_error_code_zip(zip_get_error(archive));
    zip_discard(archive);
    return error ? error : ZIP_ER_WRITE;
  }
  return 0;
}

bool ReadZipEntryNames(const std::string& ZipPath, std::vector<std::string>* Names) {
  int error = 0;
  zip_t* archive = platform::OpenZipArchive(ZipPath, &error);
  if (!archive) return false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names are appended, so whatever the caller's vector held stays in front.
    Names->push_back(platform::ZipEntryName(archive, static_cast<zip_uint64_t>(i), true));
  }
  zip_discard(archive);
  return true;
}

}  // namespace taskverbs
