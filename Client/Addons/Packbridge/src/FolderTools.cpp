// Folder and file helpers of the zip work.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "FolderZipSync.h"
#include "platform/text.h"

namespace packbridge {

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

std::string UnixPath(const std::string& path) {
  std::string unix_path = path;
  std::replace(unix_path.begin(), unix_path.end(), '\\', '/');
  return unix_path;
}

bool FolderExists(const std::string& path) {
  std::string folder = UnixPath(path);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  struct stat st;
  return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentFolder(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string FileMd5(const std::string& path) {
  // Not blocking on open: a pipe given as a file must not hang the work.
  // Nor through a link put there since the scan, which named the file itself.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    Print("%s can't be opened\n", path.c_str());
    return std::string();
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
  std::vector<unsigned char> block(64 * 1024);
  while (ok) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) == 1;
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    Print("%s can't be opened\n", path.c_str());
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

namespace {

// The folder's own path with every link resolved, ending in "/", for telling whether a link
// stays inside it; empty when it cannot be resolved.
std::string ResolvedFolder(const std::string& dir) {
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return std::string();
  std::string folder = real;
  free(real);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The file a link names when it lies below `root` (resolved, ending in "/"); empty otherwise.
std::string TargetInside(const std::string& link, const std::string& root) {
  char* real = realpath(link.c_str(), nullptr);
  if (!real) return std::string();
  std::string target = real;
  free(real);
  return !root.empty() && target.compare(0, root.size(), root) == 0 ? target : std::string();
}

bool ScanBelow(const std::string& dir, const std::string& root, std::vector<ScannedFile>* list,
               const FileId* skip) {
  DIR* handle = opendir(dir.c_str());
  if (!handle) return false;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  bool listed = errno == 0;
  closedir(handle);
  if (!listed) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return false;                   // there, but out of reach (a path too long to name)
    }
    if (S_ISDIR(st.st_mode)) {
      if (!ScanBelow(path, root, list, skip)) return false;
      continue;
    }
    std::string source = path;
    if (S_ISLNK(st.st_mode)) {
      // A link is read through what it names, and only when that stays inside the folder:
      // a link out would carry a file the folder does not hold into the archive.
      source = TargetInside(path, root);
      if (source.empty()) {
        if (stat(path.c_str(), &st) == 0) Print("%s links outside the folder\n", path.c_str());
        continue;
      }
      if (stat(source.c_str(), &st) != 0) continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (skip && st.st_dev == skip->dev && st.st_ino == skip->ino) continue;
    list->push_back({path, source});
  }
  return true;
}

}  // namespace

bool ScanFolder(const std::string& dir, std::vector<ScannedFile>* list, const FileId* skip) {
  return ScanBelow(dir, ResolvedFolder(dir), list, skip);
}

ZipNameGuess::ZipNameGuess() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (memory) {
    scratch_ = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!scratch_) zip_source_free(memory);
  }
  zip_error_fini(&error);
}

ZipNameGuess::~ZipNameGuess() {
  if (scratch_) zip_discard(scratch_);
}

bool ZipNameGuess::TakenAsUtf8(const std::string& raw) {
  if (!scratch_) return false;
  zip_source_t* empty = zip_source_buffer(scratch_, "", 0, 0);
  if (!empty) return false;
  zip_int64_t index = zip_file_add(scratch_, raw.c_str(), empty, ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(empty);
    return false;
  }
  // libzip hands back unchanged only names it reads as UTF-8; those it flags so when it writes.
  const char* name = zip_get_name(scratch_, static_cast<zip_uint64_t>(index), 0);
  return name && raw == name;
}

bool EntryNameOf(const std::string& relative_path, ZipNameGuess* guess, std::string* entry_name) {
  std::string windows_name = relative_path;
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  bool used_default = false;
  std::string ansi = platform::WideCharToMultiByte(
      platform::CP_ACP, platform::Utf8ToUtf16(windows_name), &used_default);
  if (used_default || platform::AnsiToUtf8(ansi) != windows_name) return false;
  *entry_name = !platform::IsAscii(ansi) && guess->TakenAsUtf8(ansi) ? windows_name : ansi;
  return true;
}

}  // namespace packbridge
