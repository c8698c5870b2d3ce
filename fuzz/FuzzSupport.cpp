/*
 * Puts fuzz inputs on disk for readers that take paths, and aborts on a failed file operation or a
 * stray entry so that the fuzzer records a crash. Paths start at one folder, created by the first
 * call that needs it. A nested name needs its parent folder made beforehand, as by FreshFolder.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vantrel_fuzz {

namespace {
struct Folder {
  std::string path;
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

const std::string& TempFolder() {
  // Destroyed at normal exit only; std::abort skips the destructor and leaves the folder behind.
  static Folder folder;
  return folder.path;
}

std::string WriteTempFile(const std::string& name, std::string_view text) {
  std::string path = TempFolder() + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  // write may accept fewer bytes than asked: if 4 of 10 go out, the next pass sends 6 from offset
  // 4.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

std::string WriteTempFile(const std::string& name, const uint8_t* data, size_t size) {
  return WriteTempFile(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string FreshFolder(const std::string& name) {
  std::string path = TempFolder() + "/" + name;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::create_directories(path, ec);
  if (ec) std::abort();
  return path;
}

void CheckOnlyNames(const std::string& folder, std::initializer_list<std::string_view> allowed) {
  // Checks direct children only; an allowed name may be absent.
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    bool known = false;
    for (std::string_view ok : allowed) known = known || name == ok;
    if (!known) std::abort();
  }
}

void LimitFileSize(size_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

std::string_view Parts::Next() {
  size_t end = rest_.find('\0');
  std::string_view part = rest_.substr(0, end);
  // "a\0b" gives "a", "b", then empty views, all pointing into the caller's buffer.
  rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
  return part;
}

}  // namespace vantrel_fuzz
