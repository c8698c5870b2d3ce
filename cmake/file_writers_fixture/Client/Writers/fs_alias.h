#pragma once
// A header's alias of std::filesystem, used by the files that include it.
#include <filesystem>
namespace fs = std::filesystem;
