#include "logger/log_io.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <link.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/text.h"

// ---- Log_Win32_Process_Mutex ------------------------------------------------------------

// The mapped content of a lock file. `magic` is set last, once the mutex is ready, and a
// file whose magic or layout differs is set up afresh under the file's flock.
struct Log_Shared_Lock {
  uint32_t magic;
  uint32_t layout;
  pthread_mutex_t mutex;
  // Its own cache line: the holder updates it while waiters keep reading the mutex.
  alignas(64) Log_File_Track track;
};

namespace {

constexpr uint32_t kSharedLockMagic = 0x4B4C4D31;  // "KLM1"
// Tries before a waiter sleeps, and pauses between them: some tens of microseconds, a few
// writes' worth.
constexpr int kSpinRounds = 400;
constexpr int kSpinPauses = 4;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The lock file of a name: its plain characters for the reader, a hash of the whole name so
// that names differing only in other characters stay apart.
std::string SharedLockPath(const std::string& name) {
  std::string plain;
  for (char c : name.substr(0, 120)) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    plain += keep ? c : '_';
  }
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char tail[24];
  std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
  return platform::RuntimeDir() + "/logger-" + plain + tail + ".lock";
}

bool FlockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

int SetUpSharedLock(Log_Shared_Lock* shared) {
  std::memset(static_cast<void*>(shared), 0, sizeof *shared);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  // Recursive as the Windows mutex it stands for: a caller holding lock() may write lines.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int error = pthread_mutex_init(&shared->mutex, &attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_NORMAL);
  for (int i = 0; i < LOG_WRITE_SLOTS && error == 0; ++i)
    error = pthread_mutex_init(&shared->track.writing[i].mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) return error;
  shared->layout = sizeof *shared;
  __atomic_store_n(&shared->magic, kSharedLockMagic, __ATOMIC_RELEASE);
  return 0;
}

// Maps the lock file of `name`, setting it up when no process has. 0 or an errno value.
int MapSharedLock(const std::string& name, Log_Shared_Lock** out) {
  if (platform::RuntimeDir().empty()) return ENOENT;  // no private folder: in-process lock
  std::string path = SharedLockPath(name);
  // The runtime folder is private to the user; still, never follow a planted link, and use
  // only a regular file of our own.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int error = 0;
  void* address = MAP_FAILED;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error = EPERM;
  } else if (!FlockFile(fd, LOCK_EX)) {  // set-up only; never taken per line
    error = errno;
  } else {
    if (::fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(Log_Shared_Lock)) &&
                                  ::ftruncate(fd, sizeof(Log_Shared_Lock)) != 0)) {
      error = errno;
    } else {
      address = ::mmap(nullptr, sizeof(Log_Shared_Lock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (address == MAP_FAILED) {
        error = errno;
      } else {
        auto* shared = static_cast<Log_Shared_Lock*>(address);
        if (__atomic_load_n(&shared->magic, __ATOMIC_ACQUIRE) != kSharedLockMagic ||
            shared->layout != sizeof *shared)
          error = SetUpSharedLock(shared);
      }
    }
    FlockFile(fd, LOCK_UN);
  }
  ::close(fd);  // the mapping stays
  if (error != 0) {
    if (address != MAP_FAILED) ::munmap(address, sizeof(Log_Shared_Lock));
    return error;
  }
  *out = static_cast<Log_Shared_Lock*>(address);
  return 0;
}

}  // namespace

Log_Win32_Process_Mutex::Log_Win32_Process_Mutex() { name_[0] = '\0'; }

Log_Win32_Process_Mutex::~Log_Win32_Process_Mutex() { close(); }

int Log_Win32_Process_Mutex::open(const char* name) {
  close();
  std::string text = name ? name : "";
  if (text.size() > LOG_MAX_LOCK_NAME) text.resize(LOG_MAX_LOCK_NAME);
  std::memcpy(name_, text.c_str(), text.size() + 1);
  return MapSharedLock(text, &shared_);
}

int Log_Win32_Process_Mutex::close() {
  // The mutex itself lives on in the file for the other processes.
  if (shared_) ::munmap(shared_, sizeof(Log_Shared_Lock));
  shared_ = nullptr;
  return 0;
}

int Log_Win32_Process_Mutex::lock(uint32_t timeout_ms) {
  if (!shared_) return -1;
  // A holder keeps the lock for one write; waiting that out on the CPU is cheaper than
  // sleeping in the kernel and being woken, so a waiter tries for a while before it sleeps.
  int result = EBUSY;
  for (int round = 0; round < kSpinRounds && result == EBUSY; ++round) {
    if (round > 0)
      for (int i = 0; i < kSpinPauses; ++i) CpuRelax();
    result = pthread_mutex_trylock(&shared_->mutex);
  }
  if (result != EBUSY) {
    // taken (or abandoned) while spinning
  } else if (timeout_ms == LOG_INFINITE) {
    result = pthread_mutex_lock(&shared_->mutex);
  } else {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
  }
  if (result == EOWNERDEAD) {
    // Abandoned: ours now. What the dead holder knew of the file may be stale, and its last
    // line may be cut short.
    pthread_mutex_consistent(&shared_->mutex);
    shared_->track.known = 0;
    shared_->track.repair = 1;
    return 0;
  }
  if (result == 0) return 0;
  return result == ETIMEDOUT ? static_cast<int>(LOG_WAIT_TIMEOUT) : -1;
}

int Log_Win32_Process_Mutex::unlock() {
  return shared_ && pthread_mutex_unlock(&shared_->mutex) == 0 ? 0 : -1;
}

Log_File_Track* Log_Win32_Process_Mutex::file_track() {
  return shared_ ? &shared_->track : nullptr;
}

int log_begin_write(Log_File_Track* track) {
  for (int i = 0; i < LOG_WRITE_SLOTS; ++i) {
    int result = pthread_mutex_trylock(&track->writing[i].mutex);
    if (result == EOWNERDEAD) {
      // Its writer died; whatever it wrote was settled by whoever waited on it, or is
      // repaired now.
      pthread_mutex_consistent(&track->writing[i].mutex);
      track->known = 0;
      track->repair = 1;
      pthread_mutex_unlock(&track->writing[i].mutex);
      return -1;
    }
    if (result == 0) return i;
  }
  return -1;
}

void log_end_write(Log_File_Track* track, int slot) {
  pthread_mutex_unlock(&track->writing[slot].mutex);
}

void log_settle_writes(Log_File_Track* track) {
  for (auto& slot : track->writing) {
    int result = pthread_mutex_lock(&slot.mutex);
    if (result == EOWNERDEAD) {
      pthread_mutex_consistent(&slot.mutex);
      track->known = 0;  // its room was reserved but maybe never filled
      track->repair = 1;
      result = 0;
    }
    if (result == 0) pthread_mutex_unlock(&slot.mutex);
  }
}

// ---- Log_Local_Mutex --------------------------------------------------------------------

struct Log_Local_Mutex::Impl {
  std::recursive_timed_mutex mutex;
};

Log_Local_Mutex::Log_Local_Mutex() = default;
Log_Local_Mutex::~Log_Local_Mutex() = default;

int Log_Local_Mutex::open(const char* name) {
  impl_ = std::make_unique<Impl>();
  name_ = name ? name : "";
  return 0;
}

int Log_Local_Mutex::close() {
  impl_.reset();
  return 0;
}

int Log_Local_Mutex::lock(uint32_t timeout_ms) {
  if (!impl_) return -1;
  if (timeout_ms == LOG_INFINITE) {
    impl_->mutex.lock();
    return 0;
  }
  return impl_->mutex.try_lock_for(std::chrono::milliseconds(timeout_ms))
             ? 0
             : static_cast<int>(LOG_WAIT_TIMEOUT);
}

int Log_Local_Mutex::unlock() {
  if (!impl_) return -1;
  impl_->mutex.unlock();
  return 0;
}

// ---- Log_IO_FILE ------------------------------------------------------------------------

namespace {

// Copies the whole of `from` into `to` through a replacement: `to` is replaced only by a
// whole copy, and a link there is refused with what it names left alone. 0 or errno.
int CopyContent(int from, const std::string& to) {
  platform::FileReplacement out;
  if (out.Open(to) && out.WriteFrom(from) && out.Commit()) return 0;
  return errno ? errno : EIO;
}

}  // namespace

Log_IO_FILE::~Log_IO_FILE() { close(); }

int Log_IO_FILE::open(const char* path, Log_Mutex* lock, int mode, int /*reserved*/) {
  close();
  if (!path || !*path) return ENOENT;
  // Read too: the last byte below, and a roll-over's copy.
  const int fd = platform::OpenLogForAppending(path, /*read_too=*/true);
  if (fd < 0) return errno;
  if ((mode == 2 || mode == 3) && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (mode == 0) {
    // Ends a line left open by a writer that stopped mid-line, so our first line is whole.
    struct stat st;
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
        last != '\n')
      platform::WriteAll(fd, "\n", 1);
  }
  fd_ = fd;
  path_ = path;
  lock_ = lock;
  return 0;
}

int Log_IO_FILE::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return 0;
}

int Log_IO_FILE::write(const void* data, size_t count) {
  if (fd_ < 0 || !data) return 0;
  return platform::WriteAll(fd_, data, count) ? static_cast<int>(count) : 0;
}

int Log_IO_FILE::write_str_w(std::u16string_view text) {
  if (fd_ < 0) return 0;
  std::string bytes = to_string(text);
  return write(bytes.data(), bytes.size());
}

int Log_IO_FILE::write_str(std::string_view text) { return write(text.data(), text.size()); }

int Log_IO_FILE::truncate() {
  if (fd_ < 0) return -1;
  return ::ftruncate(fd_, 0) == 0 ? 0 : -1;
}

void Log_IO_FILE::flush() {}

uint32_t Log_IO_FILE::size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

int Log_IO_FILE::backup(const char* path) {
  std::string target = path ? path : "";
  if (!target.empty() && !platform::EqualsIgnoreCase(target, path_)) {
    int from = fd_;
    if (from < 0) from = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (from < 0) return errno;
    int error = CopyContent(from, target);
    if (from != fd_) ::close(from);
    if (error != 0) return error;
  }
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) return errno;
  return 0;
}

// ---- paths ------------------------------------------------------------------------------

namespace {

// Any function of this file lies in the module that holds the logger.
void ModuleAnchor() {}

std::string ModuleFile(const void* address) { return platform::ModulePath(address); }

std::string VersionRegistry(const std::string* set) {
  static std::mutex mutex;
  static std::string version;
  std::lock_guard<std::mutex> guard(mutex);
  if (set) version = *set;
  return version;
}

}  // namespace

std::string get_module_path(Log_Module module) {
  if (module == LOG_MODULE_MAIN) return platform::ExePath();
  if (module == LOG_MODULE_SELF) return ModuleFile(reinterpret_cast<const void*>(&ModuleAnchor));
  return ModuleFile(reinterpret_cast<const void*>(module));
}

std::string get_module_dir(Log_Module module) {
  std::string path = get_module_path(module);
  normalize_slashes(path);
  size_t slash = path.rfind('/');
  path.resize(slash == std::string::npos ? 0 : slash + 1);
  return path;
}

size_t normalize_slashes(std::string& path) {
  size_t start = path.size() >= 2 && path[0] == '\\' && path[1] == '\\' ? 2 : 0;  // network path
  std::string out = path.substr(0, start);
  for (size_t i = start; i < path.size(); ++i) {
    char c = path[i] == '\\' ? '/' : path[i];
    bool after_separator = (start == 2 && out.size() == 2) || (!out.empty() && out.back() == '/');
    if (c == '/' && after_separator) continue;
    out += c;
  }
  path.swap(out);
  return path.size();
}

bool join_path(const std::string& relative, std::string* folder) {
  if (!folder) return false;
  if (relative.size() + folder->size() > LOG_MAX_PATH) return false;
  std::string rel = relative;
  normalize_slashes(rel);
  normalize_slashes(*folder);
  if (folder->empty()) {
    *folder = rel;
  } else {
    if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    *folder += rel;
  }
  return true;
}

void split_path(const std::string& path, std::vector<std::string>* out) {
  if (!out) return;
  size_t i = 0;
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/'))
    i = 2;
  else if (path.size() >= 2 && path[1] == ':')
    i = path.size() >= 3 && (path[2] == '/' || path[2] == '\\') ? 3 : 2;
  else if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
    i = 1;
  for (; i < path.size(); ++i) {
    if ((path[i] == '/' || path[i] == '\\') && i > 0) out->push_back(path.substr(0, i));
  }
  if (!path.empty() && path.back() != '/' && path.back() != '\\') out->push_back(path);
}

int make_dirs(const std::string& folder) {
  if (platform::DirectoryExists(folder)) return 0;
  std::vector<std::string> prefixes;
  split_path(folder, &prefixes);
  for (const std::string& prefix : prefixes) {
    if (platform::DirectoryExists(prefix)) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int find_files(const std::string& folder, const std::string& pattern, std::vector<std::string>* out,
               bool recursive) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return errno ? errno : ENOENT;
  bool any = false;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
    std::string path = base + name;
    normalize_slashes(path);
    if (platform::DirectoryExists(path)) {
      if (recursive) find_files(path, pattern, out, true);
      continue;
    }
    if (out) out->push_back(path);
    any = true;
  }
  ::closedir(dir);
  return any ? 0 : ENOENT;
}

std::string get_file_version(const char* /*path*/) { return VersionRegistry(nullptr); }

void log_set_file_version(const std::string& version) { VersionRegistry(&version); }

std::u16string to_wstring(std::string_view text) {
  return platform::Utf8ToUtf16(std::string(text));
}

std::string to_string(std::u16string_view text) {
  return platform::Utf16ToUtf8(std::u16string(text));
}
