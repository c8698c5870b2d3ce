#pragma once
// Whole files in and out for tests: what a program wrote, what a test lays out for it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vtest {

// The file's bytes; empty when it cannot be read (the comparison that follows says so), a
// folder too: the stream turns the read error into a failed state, not an exception.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the file with `bytes`, making its folder first; false when it cannot be written.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace vtest
