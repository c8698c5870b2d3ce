// A shared library that links the logger: it must keep a shared logger of its own and take
// relative log paths against its own folder.
#include "logger/logger.h"

#define TESTMOD_EXPORT extern "C" __attribute__((visibility("default")))

TESTMOD_EXPORT int testmod_open(const char* file, const char* title) {
  Log_Cfg_Std cfg(file, title);
  return log_global_open(&cfg);
}

TESTMOD_EXPORT void testmod_log(const char* text) { log_error("%s", text); }

TESTMOD_EXPORT int testmod_has_logger() { return g_log_impl ? 1 : 0; }

TESTMOD_EXPORT const char* testmod_file() {
  static std::string file;
  Log_Impl* impl = g_log_impl;
  file = impl ? impl->cfg().file : std::string();
  return file.c_str();
}

TESTMOD_EXPORT void testmod_close() { log_singleton_close(); }
