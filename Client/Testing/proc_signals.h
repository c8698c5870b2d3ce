#pragma once
// What /proc says of another process's signals, for tests that stop a program: one that
// takes its stop signals itself blocks them on its main thread first, and a signal before
// that ends it as it would any program.
#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "files.h"

namespace vtest {

// Whether the main thread of `pid` has `signal_number` blocked.
inline bool BlocksSignal(pid_t pid, int signal_number) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  return (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (signal_number - 1)) & 1;
}

}  // namespace vtest
