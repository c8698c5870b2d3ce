#pragma once
// Output and lock objects of the logger, and the path and file routines it shares with the
// configuration loader and the shared logger.
//
// Every text here is UTF-8 (the narrow text of this port); wide text is UTF-16
// (std::u16string). Wide and narrow lines reach the file as bytes through one path, so a
// file never mixes stream orientations.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Log_Cfg;

// A module is named by a handle: LOG_MODULE_SELF is the module (program or shared library)
// that holds the logger code, LOG_MODULE_MAIN the process's main program; any other value
// is an address inside the module meant.
using Log_Module = intptr_t;
constexpr Log_Module LOG_MODULE_SELF = -1;
constexpr Log_Module LOG_MODULE_MAIN = 0;

constexpr uint32_t LOG_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t LOG_WAIT_TIMEOUT = 258;  // lock() result when the wait ran out

// Paths longer than this are refused by the routines below (Linux's PATH_MAX; the 260 of
// the Windows build would refuse ordinary deep home folders here).
constexpr size_t LOG_MAX_PATH = 4096;
// Longest lock name kept; longer names are cut.
constexpr size_t LOG_MAX_LOCK_NAME = 251;

// ---- locks ------------------------------------------------------------------------------

// What the writers sharing one lock know of their log file, kept beside the lock so a line
// needs no system call to learn the file's length. Read and written only with the lock held.
//
// A writer reserves its line's room under the lock and writes the line after releasing it,
// holding one of the write slots meanwhile, so the writes of several processes go on at
// once. Whoever needs the file settled (asks its length, rolls it over, closes it) takes and
// releases every slot under the lock first. The slots are robust mutexes: a writer that
// dies frees its slot.
constexpr int LOG_WRITE_SLOTS = 32;

struct Log_File_Track {
  uint64_t dev;  // the file `size` belongs to
  uint64_t ino;
  uint64_t size;       // its length once the reserved lines are in
  uint64_t unchecked;  // bytes written since the file was last asked
  uint32_t known;      // 0: ask the file
  uint32_t repair;     // 1: a writer died, maybe in the middle of a line
  struct alignas(64) Slot {
    pthread_mutex_t mutex;
  } writing[LOG_WRITE_SLOTS];
};

// Under the lock: takes a free write slot; -1 when all are busy (then write under the lock).
int log_begin_write(Log_File_Track* track);
// After the line is written, without the lock.
void log_end_write(Log_File_Track* track, int slot);
// Under the lock: waits until every line on its way to the file is in.
void log_settle_writes(Log_File_Track* track);

class Log_Mutex {
 public:
  virtual ~Log_Mutex() = default;
  virtual int open(const char* name) = 0;
  virtual int close() = 0;
  // 0 when the lock is held afterwards; anything else means it is not held.
  virtual int lock(uint32_t timeout_ms) = 0;
  virtual int unlock() = 0;
  virtual const char* name() const = 0;
  // The record every holder of this lock shares, or null when the lock keeps none (the
  // writer then asks the file for its length on every line).
  virtual Log_File_Track* file_track() { return nullptr; }
};

struct Log_Shared_Lock;

// The named mutex that serialises every thread and process writing one log file: a robust,
// process-shared, recursive pthread mutex in a small file under the runtime folder that
// every process opening the name maps, with the file's record and write slots beside it.
// Taking and releasing it costs no system call unless another writer holds it, and a holder
// that dies frees it (the next taker ends a line the dead one may have left half written).
class Log_Win32_Process_Mutex : public Log_Mutex {
 public:
  Log_Win32_Process_Mutex();
  ~Log_Win32_Process_Mutex() override;
  Log_Win32_Process_Mutex(const Log_Win32_Process_Mutex&) = delete;
  Log_Win32_Process_Mutex& operator=(const Log_Win32_Process_Mutex&) = delete;

  int open(const char* name) override;  // creates or opens it without taking it
  int close() override;
  // 0 when taken (also after a dead owner), LOG_WAIT_TIMEOUT when the time ran out, -1 when
  // there is no mutex. A time-out is not a lock: callers must not write then.
  int lock(uint32_t timeout_ms) override;
  int unlock() override;
  const char* name() const override { return name_; }
  Log_File_Track* file_track() override;

 private:
  Log_Shared_Lock* shared_ = nullptr;  // the mapping; null when closed
  char name_[LOG_MAX_LOCK_NAME + 1];
};

// An in-process lock. The logger falls back on it when its named mutex cannot be made, so
// the threads of the process are still serialised.
class Log_Local_Mutex : public Log_Mutex {
 public:
  Log_Local_Mutex();
  ~Log_Local_Mutex() override;
  int open(const char* name) override;
  int close() override;
  int lock(uint32_t timeout_ms) override;
  int unlock() override;
  const char* name() const override { return name_.c_str(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
};

// ---- outputs ----------------------------------------------------------------------------

class Log_IO {
 public:
  virtual ~Log_IO() = default;
  virtual int open(const char* path, Log_Mutex* lock, int mode, int reserved) = 0;
  virtual int close() = 0;
  virtual int write(const void* data, size_t count) = 0;
  virtual int write_str_w(std::u16string_view text) = 0;
  virtual int write_str(std::string_view text) = 0;
  virtual int truncate() = 0;
  virtual void flush() = 0;
  virtual uint32_t size() = 0;
  virtual int backup(const char* path) = 0;
  virtual int fd() const = 0;  // the open descriptor, -1 when closed
  virtual void set_lock(Log_Mutex* lock) = 0;
  virtual Log_Mutex* lock() const = 0;
  virtual void set_cfg(const Log_Cfg* cfg) = 0;
  virtual const Log_Cfg* cfg() const = 0;
};

// The log file. Each line goes to the kernel in one append write, under the log's lock or in
// a write slot (see Log_File_Track), so processes sharing the file interleave whole lines and
// nothing waits in a private buffer when another process rolls the file over.
class Log_IO_FILE : public Log_IO {
 public:
  Log_IO_FILE() = default;
  ~Log_IO_FILE() override;
  Log_IO_FILE(const Log_IO_FILE&) = delete;
  Log_IO_FILE& operator=(const Log_IO_FILE&) = delete;

  // Modes: 2 and 3 empty the file first; 0 appends and, when the file's last byte is no
  // newline, ends that line first; any other value appends as it is. 0 or an errno value.
  int open(const char* path, Log_Mutex* lock, int mode, int reserved) override;
  int close() override;
  int write(const void* data, size_t count) override;  // bytes written; 0 when closed
  int write_str_w(std::u16string_view text) override;  // written as UTF-8
  int write_str(std::string_view text) override;
  int truncate() override;   // 0, or -1 when closed
  void flush() override;     // lines are never held back; nothing to push
  uint32_t size() override;  // saturates at 0xFFFFFFFF
  // Copies the file to `path` (replacing it) and empties the file; with its own path (in any
  // letter case) only empties it. A failed copy leaves the file as it is. 0 or an errno value.
  int backup(const char* path) override;
  int fd() const override { return fd_; }
  void set_lock(Log_Mutex* lock) override { lock_ = lock; }
  Log_Mutex* lock() const override { return lock_; }
  void set_cfg(const Log_Cfg* cfg) override { cfg_ = cfg; }
  const Log_Cfg* cfg() const override { return cfg_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  Log_Mutex* lock_ = nullptr;     // not owned
  const Log_Cfg* cfg_ = nullptr;  // not owned
};

// Makes each output instantiation a type of its own.
template <class IO, class TAG>
class Log_Uni_Type : public IO {};

struct __LOG_TOK_Log_IO_FILE_Tenwick_LoggerLog_IO_FILE__ {};
using Log_File_Output =
    Log_Uni_Type<Log_IO_FILE, __LOG_TOK_Log_IO_FILE_Tenwick_LoggerLog_IO_FILE__>;

// ---- paths and files --------------------------------------------------------------------

// Full file name of a module (see Log_Module); empty when unknown.
std::string get_module_path(Log_Module module);
// The module's folder with a trailing '/'; empty when it has none.
std::string get_module_dir(Log_Module module);
// In place: '\' becomes '/', runs of separators fold into one; a leading pair of
// backslashes stays. Returns the new length.
size_t normalize_slashes(std::string& path);
// Appends `relative` (less one leading '/') to `*folder` (which ends in '/'); an empty folder
// takes the relative path. Both are normalised. false (folder untouched) when `folder` is
// null or the result would be longer than LOG_MAX_PATH.
bool join_path(const std::string& relative, std::string* folder);
// Every folder prefix of `path`, shortest first, then the path itself unless it ends in a
// separator.
void split_path(const std::string& path, std::vector<std::string>* out);
// 0 when the folder exists afterwards, else the errno of the first folder that failed.
int make_dirs(const std::string& folder);
// Appends folder + '/' + name of every file matching the shell pattern; recursive search
// enters only sub-folders whose names match too. ENOENT when nothing matches at the top.
int find_files(const std::string& folder, const std::string& pattern, std::vector<std::string>* out,
               bool recursive);
// The program's version text. Linux files carry no version resource, so this is the
// version the program registered with log_set_file_version, else empty.
std::string get_file_version(const char* path);
void log_set_file_version(const std::string& version);

std::u16string to_wstring(std::string_view text);  // UTF-8 to UTF-16
std::string to_string(std::u16string_view text);   // UTF-16 to UTF-8

// The names the callers of the Windows build use for the two module routines.
inline std::string log_module_path(Log_Module module = LOG_MODULE_MAIN) {
  return get_module_path(module);
}
inline std::string log_file_version(const char* path = nullptr) { return get_file_version(path); }
