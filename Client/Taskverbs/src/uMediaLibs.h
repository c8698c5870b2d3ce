#pragma once
// Where the media commands find the outside libraries they load at run time (penlorehcr,
// Lorestash): the folder of the module's own file, so a library of the same name elsewhere on
// the loader's path is never picked up.
#include <string>

namespace taskverbs {

// The module's folder with a trailing '/', or the folder set below.
std::string MediaLibraryDir();
// Tests point the commands at a folder of their own; empty restores the module's folder.
void SetMediaLibraryDir(const std::string& dir);

}  // namespace taskverbs
