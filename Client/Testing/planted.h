#pragma once
// What a hostile or unlucky user leaves at the name a program writes: a link to another file,
// a link to nothing, a second name of another file, a FIFO. Header-only.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vtest {

enum class Planted { kSymlink, kDangling, kHardLink, kFifo };

constexpr Planted kEveryPlanted[] = {Planted::kSymlink, Planted::kDangling, Planted::kHardLink,
                                     Planted::kFifo};

inline const char* PlantedName(Planted what) {
  switch (what) {
    case Planted::kSymlink:
      return "a link to another file";
    case Planted::kDangling:
      return "a link to nothing";
    case Planted::kHardLink:
      return "a hard link to another file";
    case Planted::kFifo:
      return "a FIFO";
  }
  return "?";
}

// Puts `what` at `path` (whatever stood there goes): the links lead to `victim` (an existing
// file) or to `nowhere` (a name with nothing behind it). False when it could not.
inline bool Plant(const std::string& path, Planted what, const std::string& victim,
                  const std::string& nowhere) {
  ::unlink(path.c_str());
  switch (what) {
    case Planted::kSymlink:
      return ::symlink(victim.c_str(), path.c_str()) == 0;
    case Planted::kDangling:
      return ::symlink(nowhere.c_str(), path.c_str()) == 0;
    case Planted::kHardLink:
      return ::link(victim.c_str(), path.c_str()) == 0;
    case Planted::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
  }
  return false;
}

// The kind of thing at `path`, the name itself (S_IFREG, S_IFLNK, ...); 0 when nothing is.
inline mode_t KindOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace vtest
