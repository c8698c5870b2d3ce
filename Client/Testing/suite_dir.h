#pragma once
// The built suite the tests run: the folder CTest names in VANTREL_SUITE_DIR (cmake/Suite.cmake's
// vantrel_test), else the one of the build this test was built in, so a test binary run by
// hand finds it too. Header-only.
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vtest {

// Neither a folder: the test ends at once (gtest reports the exception as its failure), saying
// what it misses, rather than going on with an empty name.
inline std::string SuiteDir() {
  const char* named = std::getenv("VANTREL_SUITE_DIR");
  const std::string dir = named && *named ? named : VANTREL_TESTKIT_SUITE_DIR;
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("no built suite at \"" + dir +
                             "\": set VANTREL_SUITE_DIR to the build's suite folder, or run the "
                             "test under ctest");
  return dir;
}

}  // namespace vtest
