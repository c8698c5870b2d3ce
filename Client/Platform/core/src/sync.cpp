#include "platform/sync.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/paths.h"

// Layout under RuntimeDir(), per kind ("mutex" or "event") and escaped name:
//   <kind>-<name>.exists  every open handle holds LOCK_SH; nobody else's handle is open
//                         exactly when LOCK_EX|LOCK_NB succeeds on a fresh descriptor.
//   <kind>-<name>.guard   LOCK_EX while a handle is being created, so "does it exist" and
//                         "now it does" happen as one step across processes.
//   mutex-<name>.lock     LOCK_EX while some thread of some process owns the mutex.
//   event-<name>.state    "<signaled> <manual>" updated under LOCK_EX.
// The files stay behind when the last handle closes; the locks, not the files, carry the
// state, and the kernel drops the locks of a process that dies.

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Timed mutex waits (flock has no time-out), and event waits when inotify is not available.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Leaves room for the kind prefix and suffix within the 255-byte file name limit.
constexpr size_t kMaxEscapedName = 200;

std::string EscapeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > kMaxEscapedName) {
    // Long names (loggers use their file path) keep a readable head and a hash of the whole.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, kMaxEscapedName - 17) + tail;
  }
  return out;
}

// "<runtime folder>/<kind>-<escaped name>"; empty without a private runtime folder.
std::string BasePath(const char* kind, const std::string& name) {
  const std::string runtime = RuntimeDir();
  if (runtime.empty()) return runtime;
  return runtime + "/" + kind + "-" + EscapeName(name);
}

int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Deadline for a Win32-style timeout; nullopt-like "forever" as a flag.
struct Deadline {
  explicit Deadline(uint32_t timeout_ms)
      : forever(timeout_ms == INFINITE), at(Clock::now() + std::chrono::milliseconds(timeout_ms)) {}
  bool passed() const { return !forever && Clock::now() >= at; }
  bool forever;
  Clock::time_point at;
};

// Opens "<base>.exists" with LOCK_SH for a new handle. Under the guard it tells whether any
// other handle (in any process) was open, and runs `on_first` when none was, so "does it
// exist" and "now it does" are one step for every other creator. With `must_exist` nothing
// is joined when no handle is open. -1 when the files cannot be made or nothing was joined.
template <typename F>
int JoinExistence(const std::string& base, bool must_exist, bool* existed_elsewhere, F on_first) {
  int guard = OpenLockFile(base + ".guard");
  if (guard < 0) return -1;
  if (!Flock(guard, LOCK_EX)) {
    CloseFd(guard);
    return -1;
  }
  int exists = OpenLockFile(base + ".exists");
  if (exists >= 0) {
    // Shared holders block an exclusive try; nobody holds it exclusively outside the guard.
    *existed_elsewhere = ::flock(exists, LOCK_EX | LOCK_NB) != 0;
    bool joined = false;
    if (*existed_elsewhere || !must_exist) {
      // From exclusive to shared is not atomic, which is why the guard is held across it.
      joined = Flock(exists, LOCK_SH) && (*existed_elsewhere || on_first());
    }
    if (!joined) CloseFd(exists);
  }
  CloseFd(guard);  // closing drops the guard lock
  return exists;
}

int JoinExistence(const std::string& base, bool must_exist, bool* existed_elsewhere) {
  return JoinExistence(base, must_exist, existed_elsewhere, [] { return true; });
}

// ---- mutexes ----------------------------------------------------------------------------

// One per name per process: flock works per open file description, so all handles of a name
// in this process share the descriptors and coordinate their threads here.
struct MutexState {
  std::string base;  // empty for an unnamed mutex
  int exists_fd = -1;
  int lock_fd = -1;
  std::mutex m;
  std::condition_variable cv;
  bool acquiring = false;  // a thread of this process is waiting on the file lock
  std::thread::id owner;
  uint32_t count = 0;

  ~MutexState() {
    CloseFd(lock_fd);
    CloseFd(exists_fd);
  }
};

std::mutex g_states_mutex;
std::map<std::string, std::weak_ptr<MutexState>> g_states;

std::shared_ptr<MutexState> FindState(const std::string& base) {
  auto it = g_states.find(base);
  if (it == g_states.end()) return nullptr;
  auto state = it->second.lock();
  if (!state) g_states.erase(it);
  return state;
}

}  // namespace

struct NamedMutex::Impl {
  std::string name;
  std::shared_ptr<MutexState> state;
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedMutex::~NamedMutex() {
  // Ownership belongs to the mutex, not the handle (as on Windows): another handle of this
  // process may still release it. The last handle closes the files, which frees the lock.
  std::lock_guard<std::mutex> lock(g_states_mutex);
  const std::string base = impl_->state->base;
  impl_->state.reset();  // the last one closes the files while no new handle can look it up
  if (!base.empty()) FindState(base);  // drops the expired entry
}

const std::string& NamedMutex::name() const { return impl_->name; }

uint32_t NamedMutex::Wait(uint32_t timeout_ms) {
  MutexState& s = *impl_->state;
  const auto self = std::this_thread::get_id();
  Deadline deadline(timeout_ms);
  std::unique_lock<std::mutex> lock(s.m);
  if (s.count > 0 && s.owner == self) {
    ++s.count;
    return WAIT_OBJECT_0;
  }
  while (s.count > 0 || s.acquiring) {
    if (deadline.forever) {
      s.cv.wait(lock);
    } else if (s.cv.wait_until(lock, deadline.at) == std::cv_status::timeout &&
               (s.count > 0 || s.acquiring)) {
      return WAIT_TIMEOUT;
    }
  }
  bool got = true;
  if (s.lock_fd >= 0) {
    s.acquiring = true;
    lock.unlock();
    if (deadline.forever) {
      got = Flock(s.lock_fd, LOCK_EX);
    } else {
      for (;;) {
        if (::flock(s.lock_fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
          got = false;
          break;
        }
        if (deadline.passed()) {
          got = false;
          break;
        }
        std::this_thread::sleep_for(kPollInterval);
      }
    }
    lock.lock();
    s.acquiring = false;
  }
  if (!got) {
    s.cv.notify_all();
    return deadline.passed() ? WAIT_TIMEOUT : WAIT_FAILED;
  }
  s.owner = self;
  s.count = 1;
  return WAIT_OBJECT_0;
}

bool NamedMutex::Release() {
  MutexState& s = *impl_->state;
  std::lock_guard<std::mutex> lock(s.m);
  if (s.count == 0 || s.owner != std::this_thread::get_id()) return false;
  if (--s.count == 0) {
    s.owner = std::thread::id();
    if (s.lock_fd >= 0) Flock(s.lock_fd, LOCK_UN);
    s.cv.notify_all();
  }
  return true;
}

std::shared_ptr<NamedMutex> CreateMutex(const std::string& name, bool initial_owner,
                                        bool* already_exists) {
  bool existed = false;
  std::shared_ptr<MutexState> state;
  if (name.empty()) {
    // CreateMutex(NULL, ...): private to this handle, nothing on disk.
    state = std::make_shared<MutexState>();
  } else {
    const std::string base = BasePath("mutex", name);
    if (base.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(g_states_mutex);
    state = FindState(base);
    if (state) {
      existed = true;
    } else {
      state = std::make_shared<MutexState>();
      state->base = base;
      state->exists_fd = JoinExistence(base, false, &existed);
      if (state->exists_fd < 0) return nullptr;
      state->lock_fd = OpenLockFile(base + ".lock");
      if (state->lock_fd < 0) return nullptr;
      g_states[base] = state;
    }
  }
  auto impl = std::make_unique<NamedMutex::Impl>();
  impl->name = name;
  impl->state = state;
  std::shared_ptr<NamedMutex> mutex(new NamedMutex(std::move(impl)));
  // As Windows: the initial ownership is granted only to the creator of a new mutex. Right
  // after creation another process may have opened and taken it, so this is a try.
  if (initial_owner && !existed) mutex->Wait(0);
  if (already_exists) *already_exists = existed;
  return mutex;
}

std::shared_ptr<NamedMutex> OpenMutex(const std::string& name) {
  if (name.empty()) return nullptr;
  const std::string base = BasePath("mutex", name);
  if (base.empty()) return nullptr;
  std::shared_ptr<MutexState> state;
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    state = FindState(base);
    if (!state) {
      bool existed = false;
      state = std::make_shared<MutexState>();
      state->base = base;
      state->exists_fd = JoinExistence(base, true, &existed);
      if (state->exists_fd < 0) return nullptr;  // no handle of that name is open
      state->lock_fd = OpenLockFile(base + ".lock");
      if (state->lock_fd < 0) return nullptr;
      g_states[base] = state;
    }
  }
  auto impl = std::make_unique<NamedMutex::Impl>();
  impl->name = name;
  impl->state = state;
  return std::shared_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

// ---- events -----------------------------------------------------------------------------

// Events need no per-process sharing: every update of the state file happens under its own
// LOCK_EX, which excludes other descriptors of this process as well as other processes.
struct NamedEvent::Impl {
  int exists_fd = -1;
  int state_fd = -1;
  bool manual_reset = false;
  bool local_signaled = false;  // unnamed events keep their state here
  std::mutex local_mutex;
  std::condition_variable local_cv;

  ~Impl() {
    CloseFd(state_fd);
    CloseFd(exists_fd);
  }
};

namespace {

struct EventState {
  bool signaled = false;
  bool manual = false;
};

bool ReadEventState(int fd, EventState* state) {
  char buffer[32] = {};
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n < 0) return false;
  int signaled = 0, manual = 0;
  if (std::sscanf(buffer, "%d %d", &signaled, &manual) == 2) {
    state->signaled = signaled != 0;
    state->manual = manual != 0;
  }
  return true;
}

bool WriteEventState(int fd, const EventState& state) {
  char buffer[8];
  int n =
      std::snprintf(buffer, sizeof buffer, "%d %d\n", state.signaled ? 1 : 0, state.manual ? 1 : 0);
  if (::ftruncate(fd, 0) != 0) return false;
  return ::pwrite(fd, buffer, static_cast<size_t>(n), 0) == n;
}

// Runs `update` on the event's state under the file lock; writes it back when changed.
template <typename F>
bool UpdateEvent(int fd, F update) {
  if (!Flock(fd, LOCK_EX)) return false;
  EventState state;
  bool ok = ReadEventState(fd, &state);
  if (ok) {
    EventState before = state;
    update(state);
    if (state.signaled != before.signaled || state.manual != before.manual)
      ok = WriteEventState(fd, state);
  }
  Flock(fd, LOCK_UN);
  return ok;
}

}  // namespace

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::~NamedEvent() = default;

bool NamedEvent::Set() {
  if (impl_->state_fd < 0) {
    std::lock_guard<std::mutex> lock(impl_->local_mutex);
    impl_->local_signaled = true;
    impl_->local_cv.notify_all();
    return true;
  }
  // Changing the file wakes the waiters' inotify watches, in every process.
  return UpdateEvent(impl_->state_fd, [](EventState& s) { s.signaled = true; });
}

bool NamedEvent::Reset() {
  if (impl_->state_fd < 0) {
    std::lock_guard<std::mutex> lock(impl_->local_mutex);
    impl_->local_signaled = false;
    return true;
  }
  return UpdateEvent(impl_->state_fd, [](EventState& s) { s.signaled = false; });
}

uint32_t NamedEvent::Wait(uint32_t timeout_ms) {
  Deadline deadline(timeout_ms);
  if (impl_->state_fd < 0) {
    std::unique_lock<std::mutex> lock(impl_->local_mutex);
    auto signaled = [this] { return impl_->local_signaled; };
    if (deadline.forever) {
      impl_->local_cv.wait(lock, signaled);
    } else if (!impl_->local_cv.wait_until(lock, deadline.at, signaled)) {
      return WAIT_TIMEOUT;
    }
    if (!impl_->manual_reset) impl_->local_signaled = false;
    return WAIT_OBJECT_0;
  }
  // A watch of its own per wait: waiters on one handle must not take each other's wake-ups.
  // It is made after a first look finds the event not set, and the state is looked at again
  // once it is in place, so no Set can fall between look and sleep. Without inotify (no
  // instances left) the state is looked at every few milliseconds instead.
  int watch = -1;
  bool watch_tried = false;
  uint32_t result = WAIT_TIMEOUT;
  for (;;) {
    bool got = false;
    if (!UpdateEvent(impl_->state_fd, [&got](EventState& s) {
          got = s.signaled;
          // An auto-reset event lets exactly one waiter through per Set.
          if (got && !s.manual) s.signaled = false;
        })) {
      result = WAIT_FAILED;
      break;
    }
    if (got) {
      result = WAIT_OBJECT_0;
      break;
    }
    if (deadline.passed()) break;
    if (!watch_tried) {
      watch_tried = true;
      watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      if (watch >= 0 &&
          ::inotify_add_watch(watch, ("/proc/self/fd/" + std::to_string(impl_->state_fd)).c_str(),
                              IN_MODIFY | IN_ATTRIB) < 0)
        CloseFd(watch);
      continue;
    }
    int budget = -1;
    if (!deadline.forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
      budget = static_cast<int>(std::min<int64_t>(std::max<int64_t>(left.count() + 1, 0), 1 << 30));
    }
    if (watch < 0) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    pollfd pfd{watch, POLLIN, 0};
    if (::poll(&pfd, 1, budget) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  CloseFd(watch);
  return result;
}

std::shared_ptr<NamedEvent> CreateEvent(const std::string& name, bool manual_reset,
                                        bool initial_state, bool* already_exists) {
  auto impl = std::make_unique<NamedEvent::Impl>();
  impl->manual_reset = manual_reset;
  bool existed = false;
  if (name.empty()) {
    impl->local_signaled = initial_state;
  } else {
    const std::string base = BasePath("event", name);
    if (base.empty()) return nullptr;
    impl->state_fd = OpenLockFile(base + ".state");
    if (impl->state_fd < 0) return nullptr;
    const int state_fd = impl->state_fd;
    impl->exists_fd = JoinExistence(base, false, &existed, [&] {
      // First handle anywhere: whatever a previous run left in the file does not count.
      bool ok = Flock(state_fd, LOCK_EX) &&
                WriteEventState(state_fd, EventState{initial_state, manual_reset});
      Flock(state_fd, LOCK_UN);
      return ok;
    });
    if (impl->exists_fd < 0) return nullptr;
  }
  if (already_exists) *already_exists = existed;
  return std::shared_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

}  // namespace platform
