#pragma once
// The command module's run log: one file with header and trailer blocks, size roll-over and
// a named mutex around every write, plus console and debugger outputs.
//
// Texts are UTF-8 in the program; the file is written in the ANSI code page (GBK).
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NamedMutex;
}

namespace taskverbs {

// An address inside a loaded module (as a module handle); nullptr means the host program.
using HMODULE = const void*;

class TRqnpLogCfg {
 public:
  TRqnpLogCfg() { Reset(); }
  // Reads the section (empty: "logger") of the ini file; false, changing nothing, when the
  // file does not exist.
  bool Open(const std::string& szCfgFile, const std::string& szSection);
  void Reset();

  const std::string& LogFile() const { return FLogFile; }
  void SetLogFile(const std::string& file) { FLogFile = file; }
  const std::string& Title() const { return FTitle; }
  uint32_t MaxSize() const { return static_cast<uint32_t>(FMaxSize); }
  bool OverWrite() const { return FOverWrite; }
  int32_t Output() const { return FOutput; }
  int32_t Level() const { return FLevel; }
  bool FlushAll() const { return FFlushAll; }
  const std::string& CfgFile() const { return FCfgFile; }

 private:
  bool FFlushAll = false;
  bool FOverWrite = false;
  int32_t FOutput = 1;  // 1 file, 2 console, 4 debugger
  int32_t FMaxSize = 10000000;
  int32_t FLevel = 7;
  std::string FLogFile;
  std::string FTitle;
  std::string FCfgFile;
};

enum TRqnpLogLevel : int {
  LOG_ERR = 1,
  LOG_WAN = 2,
  LOG_INF = 4,
  LOG_VBS = 8,
  LOG_PRF = 16,
  LOG_DBG = 32,
};

class TRqnpLogger {
 public:
  TRqnpLogger();
  ~TRqnpLogger();
  TRqnpLogger(const TRqnpLogger&) = delete;
  TRqnpLogger& operator=(const TRqnpLogger&) = delete;

  TRqnpLogCfg& Cfg() { return FCfg; }

  // bCfgOrLog: szFile is the ini file holding szSection; otherwise it is the log file.
  bool Open(const std::string& szFile, bool bCfgOrLog, const std::string& szSection, HMODULE hMod);
  bool Open2(const std::string& szFile);
  void Close();
  void Flush();
  bool IsFileOpen() const { return FFileHandle >= 0; }

  void LogMsg(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogMsgV(int level, const char* format, va_list args);
  void LogMsg2(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogVerbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogPerf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogDebug(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void LogCfg();

  // "yy/mm/dd-hh:nn:ss zzz" of the local time, as in every line.
  static std::string LineTime();

 private:
  void WriteLine(int level, const std::string& text, bool only_file);
  bool OpenFileLocked(bool* created);  // mutex held
  void WriteHeader(bool created);
  void WriteTrailer(bool closing);
  void RollOver();
  bool WriteAnsi(const std::string& utf8);
  std::string ModulePath() const;

  TRqnpLogCfg FCfg;
  HMODULE FMod = nullptr;
  std::shared_ptr<platform::NamedMutex> FLockMutex;
  int FFileHandle = -1;
};

// The module-wide logger, alive from the module's load to its unload.
TRqnpLogger& GLogger();

bool LoggerOpen(const std::string& szFile, bool bCfgOrLog, const std::string& szSection,
                HMODULE hMod);
void LoggerClose();
void LoggerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LoggerWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LoggerInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LoggerVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace taskverbs
