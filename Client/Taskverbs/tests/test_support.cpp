#include "test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tvtest {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tvtestXXXXXX").string();
  char* made = mkdtemp(&templ[0]);
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

TempDirTest::TempDirTest() {
  const char* old = getenv("XDG_RUNTIME_DIR");
  old_runtime_ = old ? old : "";
  std::filesystem::create_directories(dir_ / "run");
  setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
}

TempDirTest::~TempDirTest() {
  if (old_runtime_.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tvtest
