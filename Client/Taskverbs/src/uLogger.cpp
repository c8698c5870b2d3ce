/*
 * Formats messages and sends them to a log file, the console and the debugger. Open or Open2 names
 * the mutex, settles the configuration and opens the file; the Log methods then pass through
 * LogMsgV, which filters by level, to WriteLine, which picks the outputs and rolls an oversized
 * file over. FFileHandle is the shared state to watch: -1 means no file, and the file writers then
 * do nothing. Close writes the trailer and returns most settings to their defaults, so both open
 * methods call it before setting anything up. The free functions at the end do the same through
 * one shared logger.
 */
#include "uLogger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace taskverbs {
namespace {

const char kDefaultTitle[] = "RQN Platform Running Information";
const char kDefaultFile[] = "rqnp.log";
const char kRule[] = "=============================================================\r\n";

// Runs vsnprintf twice, first to measure and then to fill. A va_list can be walked only once, so
// the measuring pass uses a copy. For "abc" n is 3, the buffer gets 4 bytes for the terminator,
// and the resize drops it again. Empty output and a formatting error both give an empty string.
std::string Vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&out[0], out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = Vformat(format, args);
  va_end(args);
  return out;
}

// Blanks and control characters at both ends go, as the line trim does.
std::string Trim(const std::string& s) {
  // The comparison is made on unsigned char because bytes of UTF-8 text above 0x7F would be
  // negative in a signed char and would be cut off as blanks.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  // For a text of blanks only, b has reached e, so this yields an empty string.
  return s.substr(b, e - b);
}

const char* LevelName(int level) {
  // Indexed by ceil(log2(level)).
  static const char* const kNames[] = {"ERR", "WAN", "INF", "VBS", "PRF", "DBG", "", ""};
  // Finds the smallest index whose power of two reaches level: 4 gives index 2, "INF", and 32
  // gives 5, "DBG". A mixed value such as 3 rounds up to "INF". The bound of 7 keeps the index
  // inside the table.
  int index = 0;
  while ((1 << index) < level && index < 7) ++index;
  return kNames[index];
}

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// "X:" or a leading pair of backslashes on Windows; an absolute path here.
bool HasDrive(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return true;
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/'))
    return true;
  return !path.empty() && path[0] == '/';
}

// Others may only read the open log: a second writer (another process or logger) gets no
// lock and therefore no file, as with a sharing violation. A name that is not the log's own
// file (a link, a hard link, a FIFO, a device) is refused untouched.
int OpenShared(const std::string& path, bool* created) {
  const int fd = platform::OpenLogForAppending(path, /*read_too=*/false, created);
  if (fd < 0) return -1;
  // The lock belongs to this open descriptor and lasts until it is closed, so even a second open
  // in the same process is turned away. LOCK_NB makes that an immediate failure instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *created = false;
    return -1;
  }
  return fd;
}

// Returns -1 when the size cannot be read, which callers must test before converting the result to
// unsigned.
int64_t FileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Holds the named mutex for a scope, waiting without a time limit. It keeps a bare pointer, so the
// mutex must outlive the scope; a null pointer makes it do nothing.
struct MutexHold {
  explicit MutexHold(platform::NamedMutex* m) : m_(m) {
    if (m_) m_->Wait(platform::INFINITE);
  }
  ~MutexHold() {
    if (m_) m_->Release();
  }
  platform::NamedMutex* m_;
};

}  // namespace

// ---- TRqnpLogCfg ---------------------------------------------------------------------------

void TRqnpLogCfg::Reset() {
  // These values equal the fallbacks in Open, so a missing key and a missing ini file lead to the
  // same setting.
  FFlushAll = false;
  FOverWrite = false;
  FOutput = 1;
  FMaxSize = 10000000;
  FLevel = 7;
  FLogFile = kDefaultFile;
  FTitle = kDefaultTitle;
}

bool TRqnpLogCfg::Open(const std::string& szCfgFile, const std::string& szSection) {
  const std::string file = Slashes(szCfgFile);
  if (!platform::FileExists(file)) return false;
  const std::string section = szSection.empty() ? "logger" : szSection;
  FFlushAll = platform::GetPrivateProfileInt(section, "flush", 0, file) != 0;
  FOverWrite = platform::GetPrivateProfileInt(section, "overwrite", 0, file) != 0;
  FMaxSize = platform::GetPrivateProfileInt(section, "maxsize", 10000000, file);
  FOutput = platform::GetPrivateProfileInt(section, "output", 1, file);
  FLevel = platform::GetPrivateProfileInt(section, "level", 7, file);
  FTitle = platform::GetPrivateProfileString(section, "title", kDefaultTitle, file);
  FLogFile = platform::GetPrivateProfileString(section, "file", kDefaultFile, file);
  // Recorded only after a successful read; LogCfg uses it to find the ini file to copy.
  FCfgFile = file;
  return true;
}

// ---- TRqnpLogger ---------------------------------------------------------------------------

TRqnpLogger::TRqnpLogger() = default;

TRqnpLogger::~TRqnpLogger() { Close(); }

std::string TRqnpLogger::LineTime() {
  platform::SystemTime t = platform::GetLocalTime();
  return Format("%02d/%02d/%02d-%02d:%02d:%02d %03d", t.year % 100, t.month, t.day, t.hour,
                t.minute, t.second, t.milliseconds);
}

std::string TRqnpLogger::ModulePath() const {
  return platform::ModulePath(FMod);  // the program's own path without a module
}

bool TRqnpLogger::Open(const std::string& szFile, bool bCfgOrLog, const std::string& szSection,
                       HMODULE hMod) {
  // Must come first: Close clears FMod, the mutex and the settings that the following lines fill
  // in.
  Close();
  FMod = hMod;
  const std::string module_path = ModulePath();
  FLockMutex =
      platform::CreateMutex("RQNP_Logger_Mutex::" + platform::BaseName(module_path), false);
  if (!FLockMutex) return false;
  const std::string module_dir = platform::DirName(module_path);
  if (bCfgOrLog) {
    std::string cfg = Slashes(szFile);
    // An ini file not found as given is looked for by its bare name in the module's folder. If
    // that fails too, the defaults left by Close stay in force.
    if (!platform::FileExists(cfg)) cfg = platform::JoinPath(module_dir, platform::BaseName(cfg));
    FCfg.Open(cfg, szSection);
  } else {
    FCfg.SetLogFile(szFile);
  }
  bool result = true;
  // Without the file bit nothing is opened and the result is still true, so true does not prove
  // that a file is open.
  if (FCfg.Output() & 1) {
    if (!HasDrive(FCfg.LogFile())) FCfg.SetLogFile(platform::JoinPath(module_dir, FCfg.LogFile()));
    MutexHold hold(FLockMutex.get());
    bool created = false;
    result = OpenFileLocked(&created);
  }
  return result;
}

// Opens the file whatever the output setting says, which suits LogMsg2, since that ignores the
// setting too. A relative path is not moved to the module's folder as it is in Open.
bool TRqnpLogger::Open2(const std::string& szFile) {
  Close();
  FLockMutex = platform::CreateMutex("RQNP_Logger2_Mutex::" + platform::BaseName(szFile), false);
  if (!FLockMutex) return false;
  MutexHold hold(FLockMutex.get());
  FCfg.SetLogFile(Slashes(szFile));
  bool created = false;
  return OpenFileLocked(&created);
}

bool TRqnpLogger::OpenFileLocked(bool* created) {
  const std::string path = Slashes(FCfg.LogFile());
  FFileHandle = OpenShared(path, created);
  if (FFileHandle < 0) return false;
  // A failure from here on closes the descriptor, which also gives up the file lock, and restores
  // -1 so that later writes see no file.
  int64_t size = FileSize(FFileHandle);
  if (size < 0 || lseek(FFileHandle, 0, SEEK_END) < 0) {
    ::close(FFileHandle);
    FFileHandle = -1;
    return false;
  }
  // Earlier content is set apart from the new header by a line break.
  if (size > 0 && !WriteAnsi("\r\n")) {
    ::close(FFileHandle);
    FFileHandle = -1;
    return false;
  }
  WriteHeader(*created);
  return true;
}

void TRqnpLogger::Close() {
  FMod = nullptr;
  if (FFileHandle >= 0) {
    // The trailer needs the title and the mutex, so both are reset only after this block. The
    // block's end also releases the mutex before FLockMutex lets go of it.
    MutexHold hold(FLockMutex.get());
    WriteTrailer(true);
    ::close(FFileHandle);
    FFileHandle = -1;
  }
  FLockMutex.reset();
  FCfg.Reset();
}

void TRqnpLogger::Flush() {
  // Lines go straight to the descriptor, so this empties no buffer of the program; it asks the
  // system to bring the data to the disk.
  if (FFileHandle >= 0) fdatasync(FFileHandle);
}

bool TRqnpLogger::WriteAnsi(const std::string& utf8) {
  if (FFileHandle < 0) return false;
  // ASCII is the same in the ANSI code page; only other text needs converting.
  const std::string bytes = platform::IsAscii(utf8) ? utf8 : platform::Utf8ToAnsi(utf8);
  return platform::WriteAll(FFileHandle, bytes);
}

void TRqnpLogger::WriteHeader(bool created) {
  // The header is gathered into one string and written in a single call. The hexadecimal PID is
  // padded to four digits, so 10 appears as "10 (0x000A)".
  const int pid = platform::GetCurrentProcessId();
  std::string block = kRule;
  block += "\tVantrel log file\r\n";
  block += "\tSubject : " + FCfg.Title() + "\r\n";
  block +=
      Format(created ? "\tCreated-Time: %s\r\n" : "\tContinued-Time: %s\r\n", LineTime().c_str());
  block += Format("\tApplication: %s\r\n", platform::ExePath().c_str());
  block += Format("\tModule: %s\r\n", ModulePath().c_str());
  // Programs here carry no version resource, so both versions are empty.
  block += Format("\tPID: %d (0x%4.4X) App ver: %s, Module ver: %s\r\n", pid, pid, "", "");
  block += kRule;
  Flush();
  WriteAnsi(block);
}

// closing selects "End-Time" for Close; RollOver passes false for "Continue-Time", as logging goes
// on in a fresh file.
void TRqnpLogger::WriteTrailer(bool closing) {
  const int pid = platform::GetCurrentProcessId();
  Flush();
  std::string block = kRule;
  block += Format(closing ? "\t%s End-Time: %s\r\n" : "\t%s Continue-Time: %s\r\n",
                  FCfg.Title().c_str(), LineTime().c_str());
  block += Format("\tPID: %d (0x%4.4X)\r\n", pid, pid);
  block += kRule;
  WriteAnsi(block);
}

// The caller holds the mutex and has an open file. Closing it first releases the lock, which
// OpenShared could not otherwise take again on the same file.
void TRqnpLogger::RollOver() {
  WriteTrailer(false);
  ::close(FFileHandle);
  FFileHandle = -1;
  const std::string path = Slashes(FCfg.LogFile());
  if (FCfg.OverWrite()) {
    ::unlink(path.c_str());
  } else {
    platform::SystemTime t = platform::GetLocalTime();
    std::string stem = path;
    size_t slash = stem.rfind('/');
    size_t dot = stem.rfind('.');
    // Only a dot after the last slash starts an extension, so "/logs.d/run" keeps its whole name.
    // "/logs/rqnp.log" rolled on 5 March 2024 at 14:07:09.042 becomes
    // "/logs/rqnp_240305_140709042.log".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
    const std::string target =
        Format("%s_%02d%02d%02d_%02d%02d%02d%03d.log", stem.c_str(), t.year % 100, t.month, t.day,
               t.hour, t.minute, t.second, t.milliseconds);
    if (::rename(path.c_str(), target.c_str()) != 0) ::unlink(path.c_str());
  }
  // A fresh file for exclusive use; without it file logging ends for the run. What stands
  // at the name when it could not be moved aside is emptied, as a new file starts.
  bool created = false;
  const int fd = OpenShared(path, &created);
  // FFileHandle is still -1 here, so the line that caused the roll-over is not written to the file
  // either.
  if (fd < 0) return;
  if (!created && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  FFileHandle = fd;
  WriteHeader(false);
}

void TRqnpLogger::WriteLine(int level, const std::string& text, bool only_file) {
  // The time is taken before waiting for the mutex, so lines from different threads may land
  // slightly out of time order.
  const std::string line =
      Format("[%s][%s][Px%4.4X][Tx%4.4X] %s\r\n", LineTime().c_str(), LevelName(level),
             platform::GetCurrentProcessId(), platform::GetCurrentThreadId(), text.c_str());
  if ((only_file || (FCfg.Output() & 1)) && FFileHandle >= 0) {
    MutexHold hold(FLockMutex.get());
    // Tested again because a roll-over in another thread may have left no file during the wait.
    if (FFileHandle >= 0) {
      int64_t size = FileSize(FFileHandle);
      // The size is checked before the write, so a file can pass the limit by its last line. An
      // unreadable size skips the roll-over and the line is still written.
      if (size >= 0 && static_cast<uint64_t>(size) > FCfg.MaxSize()) RollOver();
      WriteAnsi(line);
    }
  }
  if (only_file) return;
  if (FCfg.Output() & 2) {
    std::cout << line << std::endl;
  }
  if (FCfg.Output() & 4) platform::OutputDebugString(line);
}

void TRqnpLogger::LogMsgV(int level, const char* format, va_list args) {
  // The level is a bit mask: the default 7 is 1+2+4 and lets errors, warnings and information
  // through, while verbose (8) is dropped. Rejected messages are never formatted.
  if (FCfg.Output() == 0 || (level & FCfg.Level()) == 0) return;
  WriteLine(level, Trim(Vformat(format, args)), false);
}

void TRqnpLogger::LogMsg(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMsgV(level, format, args);
  va_end(args);
}

// Skips the level mask and the output setting and writes to the file alone.
void TRqnpLogger::LogMsg2(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Trim(Vformat(format, args));
  va_end(args);
  WriteLine(level, text, true);
}

// A macro because va_start must stand in the variadic function itself; it relies on the parameter
// being called format. The flush follows even when the level mask dropped the message.
#define TASKVERBS_LOG_BODY(level, flush_always) \
  va_list args;                                 \
  va_start(args, format);                       \
  LogMsgV(level, format, args);                 \
  va_end(args);                                 \
  if ((flush_always) || FCfg.FlushAll()) Flush();

void TRqnpLogger::LogError(const char* format, ...) { TASKVERBS_LOG_BODY(LOG_ERR, true) }
void TRqnpLogger::LogWarning(const char* format, ...) { TASKVERBS_LOG_BODY(LOG_WAN, true) }
void TRqnpLogger::LogInfo(const char* format, ...) { TASKVERBS_LOG_BODY(LOG_INF, false) }
void TRqnpLogger::LogVerbose(const char* format, ...) { TASKVERBS_LOG_BODY(LOG_VBS, false) }
void TRqnpLogger::LogPerf(const char* format, ...) { TASKVERBS_LOG_BODY(LOG_PRF, false) }
void TRqnpLogger::LogDebug(const char* format, ...) { TASKVERBS_LOG_BODY(LOG_DBG, false) }

void TRqnpLogger::LogCfg() {
  if (FFileHandle < 0 || FCfg.CfgFile().empty() || !platform::FileExists(FCfg.CfgFile())) return;
  int fd = ::open(FCfg.CfgFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int64_t size = FileSize(fd);
  // An empty ini file or one larger than the log's size limit is left out entirely.
  if (size > 0 && static_cast<uint64_t>(size) <= FCfg.MaxSize()) {
    std::vector<char> bytes(static_cast<size_t>(size));
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // The bytes are copied as they are, without the conversion in WriteAnsi, so they keep the
      // ini file's own encoding.
      platform::WriteAll(FFileHandle, bytes.data(), static_cast<size_t>(n));
    }
  }
  ::close(fd);
}

// ---- module-wide ---------------------------------------------------------------------------

TRqnpLogger& GLogger() {
  // Built on the first call, which C++ makes safe between threads; its destructor closes the log
  // and so writes the trailer.
  static TRqnpLogger logger;
  return logger;
}

bool LoggerOpen(const std::string& szFile, bool bCfgOrLog, const std::string& szSection,
                HMODULE hMod) {
  return GLogger().Open(szFile, bCfgOrLog, szSection, hMod);
}

void LoggerClose() { GLogger().Close(); }

// The counterpart of TASKVERBS_LOG_BODY for free functions, reaching the flush setting through
// Cfg().
#define TASKVERBS_GLOBAL_LOG(level, flush_always) \
  va_list args;                                   \
  va_start(args, format);                         \
  GLogger().LogMsgV(level, format, args);         \
  va_end(args);                                   \
  if ((flush_always) || GLogger().Cfg().FlushAll()) GLogger().Flush();

void LoggerError(const char* format, ...) { TASKVERBS_GLOBAL_LOG(LOG_ERR, true) }
void LoggerWarning(const char* format, ...) { TASKVERBS_GLOBAL_LOG(LOG_WAN, true) }
void LoggerInfo(const char* format, ...) { TASKVERBS_GLOBAL_LOG(LOG_INF, false) }
void LoggerVerbose(const char* format, ...) { TASKVERBS_GLOBAL_LOG(LOG_VBS, false) }

}  // namespace taskverbs
