/*
 * Prepares what the pad's tests run on: a logger opened from an ini file written for it, and a
 * suite folder laid out like the shipped one. The logger is one for the whole process, so a test
 * closes it before the next opens it, and before reading the log, since closing flushes it.
 * MakeSuite needs a folder without an earlier suite, because its links and copies throw on names
 * that exist.
 */
#include "test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.h"
#include "logger/logger.h"

namespace qptest {

std::string OpenLogger(const std::string& dir, unsigned level) {
  std::string ini = dir + "/Quillpad.ini";
  std::string log = dir + "/Quillpad.log";
  vtest::WriteFile(ini, "[logger]\nlevel=" + std::to_string(level) + "\nfile=" + log + "\n");
  Log_Cfg_Std cfg(log.c_str(), "Quillpad", 0);
  log_global_open(ini.c_str(), "logger", &cfg, LOG_MODULE_MAIN);
  return log;
}

std::string MakeSuite(const std::string& dir, const std::string& program,
                      const std::vector<std::string>& more, std::string* runtime) {
  namespace fs = std::filesystem;
  *runtime = dir + "/runtime";
  fs::create_directories(*runtime);
  // The XDG rules ask for a runtime folder that only its owner can enter.
  fs::permissions(*runtime, fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  const fs::path shipped = fs::path(program).parent_path();
  // For a program at root/tools/Quillpad/Quillpad, shipped is root/tools/Quillpad and two parents
  // up is root, where the libraries lie.
  for (const auto& entry : fs::directory_iterator(shipped.parent_path().parent_path()))
    if (entry.path().extension() == ".so")
      fs::create_symlink(entry.path(), dir + "/" + entry.path().filename().string());
  const std::string folder = dir + "/tools/Quillpad";
  fs::create_directories(folder);
  fs::copy_file(program, folder + "/Quillpad");
  fs::copy(shipped / "skin", folder + "/skin", fs::copy_options::recursive);
  for (const std::string& file : more) fs::copy(shipped / file, folder + "/" + file);
  return folder;
}

void CloseLogger() {
  log_flush();
  log_singleton_close();
}

}  // namespace qptest
