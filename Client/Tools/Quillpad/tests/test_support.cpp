#include "test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "logger/logger.h"

namespace qptest {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string OpenLogger(const std::string& dir, unsigned level) {
  std::string ini = dir + "/Quillpad.ini";
  std::string log = dir + "/Quillpad.log";
  WriteFile(ini, "[logger]\nlevel=" + std::to_string(level) + "\nfile=" + log + "\n");
  Log_Cfg_Std cfg(log.c_str(), "Quillpad", 0);
  log_global_open(ini.c_str(), "logger", &cfg, LOG_MODULE_MAIN);
  return log;
}

void CloseLogger() {
  log_flush();
  log_singleton_close();
}

}  // namespace qptest
