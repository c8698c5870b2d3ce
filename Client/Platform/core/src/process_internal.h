#pragma once
// What the parts of the process layer share (process.cpp, process_reaper.cpp,
// process_list.cpp, process_end.cpp); not part of the interface.
#include <cstdint>

namespace platform {
namespace internal {

// Our children, reaped by one background thread (process_reaper.cpp).
// Registers `pid` right after a successful spawn, while it cannot have been reaped yet.
void AddChild(int pid);
// Signals a registered child through its pidfd. False when `pid` is not ours; `gone` tells
// that it already ended.
bool SignalChild(int pid, int sig, bool* gone);
bool KnownChild(int pid);
// WAIT_OBJECT_0 / WAIT_TIMEOUT for a registered child; WAIT_FAILED when unknown.
uint32_t WaitChild(int pid, uint32_t timeout_ms, int* exit_code);

// Processes that are not our children.
bool GoneOrZombie(int pid);
// Waits for any process to end (become a zombie or disappear). Its exit code is not ours
// to collect: `exit_code` gets 0.
uint32_t WaitForeign(int pid, uint32_t timeout_ms, int* exit_code);

}  // namespace internal
}  // namespace platform
