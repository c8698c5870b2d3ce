// Spelled as a writer is without being one: a folder opened for reading only, the algorithm
// std::copy, a member called openat, a declaration.
#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs_alias.h"

struct Folder {
  int openat(const char* name, int flags);
};

int OpenFolder(int dirfd, const char* name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::vector<int> Copied(const std::vector<int>& from, Folder& folder) {
  std::vector<int> to(from.size());
  std::copy(from.begin(), from.end(), to.begin());
  folder.openat("x", 0);
  return to;
}
