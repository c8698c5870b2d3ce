#pragma once
// Named mutexes and events shared across processes. Backed by flock() on files under
// RuntimeDir(), so a holder that dies frees the lock. Names are made file-safe here
// (any character outside [A-Za-z0-9._-] is escaped), so callers pass the Windows names.
// A mutex whose holder died is simply free again: Wait gives WAIT_OBJECT_0, never
// WAIT_ABANDONED. Handles do not carry over into a fork()ed child; open new ones there.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/process.h"  // WAIT_* and INFINITE

namespace platform {

constexpr uint32_t WAIT_ABANDONED = 0x80;

class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // WAIT_OBJECT_0 when owned (re-entrant within the owning thread), WAIT_TIMEOUT otherwise.
  uint32_t Wait(uint32_t timeout_ms = INFINITE);
  bool Release();  // false when the calling thread does not own it
  const std::string& name() const;

 private:
  friend std::shared_ptr<NamedMutex> CreateMutex(const std::string&, bool, bool*);
  friend std::shared_ptr<NamedMutex> OpenMutex(const std::string&);
  struct Impl;
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// As CreateMutexA: `already_exists` (ERROR_ALREADY_EXISTS) is true when another handle of
// that name is open in any process. With `initial_owner` the caller tries to own it at once
// (as Windows, only when it did not exist). nullptr when the lock file cannot be made.
std::shared_ptr<NamedMutex> CreateMutex(const std::string& name, bool initial_owner,
                                        bool* already_exists = nullptr);
// nullptr when no process has a handle of that name open.
std::shared_ptr<NamedMutex> OpenMutex(const std::string& name);

// A named event across processes (manual or auto reset).
class NamedEvent {
 public:
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  bool Set();
  bool Reset();
  uint32_t Wait(uint32_t timeout_ms = INFINITE);  // WAIT_OBJECT_0 or WAIT_TIMEOUT

 private:
  friend std::shared_ptr<NamedEvent> CreateEvent(const std::string&, bool, bool, bool*);
  struct Impl;
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<NamedEvent> CreateEvent(const std::string& name, bool manual_reset,
                                        bool initial_state, bool* already_exists = nullptr);

}  // namespace platform
