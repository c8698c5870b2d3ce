#pragma once
// What /proc says of another process's signals, for tests that stop a program: one that
// takes its stop signals itself blocks them on its main thread first, and a signal before
// that ends it as it would any program.
#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "files.h"

namespace vtest {

// Whether the /proc status text `status` of a thread has `signal_number` blocked.
inline bool StatusBlocks(const std::string& status, int signal_number) {
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  return (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (signal_number - 1)) & 1;
}

// Whether the /proc stat text of a thread says it is ending (the kernel's PF_EXITING flag, or
// no text left): such a thread takes no signal, and its status may show every signal open.
inline bool Ending(const std::string& stat) {
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return true;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 7; ++i) fields >> field;  // state, ppid, pgrp, session, tty, tpgid, flags
  constexpr unsigned long kExiting = 0x4;
  return !fields || (std::strtoul(field.c_str(), nullptr, 10) & kExiting) != 0;
}

// Whether the main thread of `pid` has `signal_number` blocked.
inline bool BlocksSignal(pid_t pid, int signal_number) {
  return StatusBlocks(ReadFile("/proc/" + std::to_string(pid) + "/status"), signal_number);
}

// The threads of this process that would take `signal_number` sent to the process, as
// "<id> (<name>)" each; empty when all have it blocked. A test that signals its own process
// checks it first: one such thread (started by an earlier case of the same program) would
// end the whole test program.
inline std::string ThreadsTaking(int signal_number) {
  std::string taking;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string dir = task.path().string();
    // Status first: a thread ending after it was read shows so in the stat read next.
    if (StatusBlocks(ReadFile(dir + "/status"), signal_number)) continue;
    if (Ending(ReadFile(dir + "/stat"))) continue;
    std::string name = ReadFile(dir + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    taking += (taking.empty() ? "" : ", ") + task.path().filename().string() + " (" + name + ")";
  }
  return taking;
}

}  // namespace vtest
