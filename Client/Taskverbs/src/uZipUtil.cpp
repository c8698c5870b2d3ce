#include "uZipUtil.h"

#include <zip.h>

#include "platform/text.h"
#include "platform/zip_archive.h"

namespace taskverbs {

std::string SafeZipEntryName(const std::string& name) {
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] == '/' || (path.size() > 1 && path[1] == ':')) return "";
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "";
    out += (out.empty() ? "" : "/") + part;
  }
  return out;
}

int AddFilesToZip(const std::string& ZipPath, const std::vector<TZipItem>& Items) {
  for (const TZipItem& item : Items)
    if (SafeZipEntryName(item.Entry) != item.Entry || item.Entry.empty()) return ZIP_ER_INVAL;
  int error = 0;
  zip_t* archive = zip_open(ZipPath.c_str(), ZIP_CREATE, &error);
  if (!archive) return error ? error : ZIP_ER_OPEN;
  for (const TZipItem& item : Items) {
    zip_source_t* source = zip_source_file(archive, item.File.c_str(), 0, -1);
    if (!source || zip_file_add(archive, item.Entry.c_str(), source,
                                ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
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
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(name)) != name)
      name = platform::AnsiToUtf8(name);
    Names->push_back(name);
  }
  zip_discard(archive);
  return true;
}

}  // namespace taskverbs
