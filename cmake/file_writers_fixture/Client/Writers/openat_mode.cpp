// An unqualified openat with flags in a variable and a mode: it may make the file.
#include <string>

#include "fs_alias.h"

int OpenBeneath(int dirfd, const char* name, int flags) { return openat(dirfd, name, flags, 0644); }
