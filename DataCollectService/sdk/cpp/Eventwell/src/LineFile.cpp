#include "LineFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace eventwell {

LineFile::~LineFile() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(buffer_);
}

bool LineFile::ReadLine(std::string* line) {
  if (file_ == nullptr) return false;
  ssize_t length = ::getline(&buffer_, &capacity_, file_);
  if (length < 0) return false;
  if (length > 0 && buffer_[length - 1] == '\n') --length;
  line->assign(buffer_, static_cast<size_t>(length));
  return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool ok = ::close(fd) == 0 && written == content.size();
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace eventwell
