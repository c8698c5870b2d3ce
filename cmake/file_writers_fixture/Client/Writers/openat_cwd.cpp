// openat through flags held in a constant, with <fcntl.h> reached through another header.
#include <sys/stat.h>

#include <string>

#include "fs_alias.h"

constexpr int kFlags = 01 | 0100;

int OpenAtWorkingFolder(const std::string& name) { return openat(AT_FDCWD, name.c_str(), kFlags); }
