// std::filesystem's copy through the alias a header declared.
#include "fs_alias.h"

void CopyOver(const fs::path& a, const fs::path& b) {
  fs::copy(a, b, fs::copy_options::overwrite_existing);
}
