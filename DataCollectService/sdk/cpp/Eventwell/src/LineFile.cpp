/*
 * Reads lines through one buffer, which getline enlarges as needed and which is reused until the
 * destructor frees it.
 */
#include "LineFile.h"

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
  // A last line without a line feed is kept whole.
  if (length > 0 && buffer_[length - 1] == '\n') --length;
  line->assign(buffer_, static_cast<size_t>(length));
  return true;
}

}  // namespace eventwell
