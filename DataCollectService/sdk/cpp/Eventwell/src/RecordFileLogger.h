#pragma once
// The record files behind glog's INFO severity.
//
// glog 0.6 names a new log file by the second it starts in and refuses a name that
// exists; a file that fills up within the same second as its predecessor is then not
// created, and glog drops messages until the next second. Records must not be lost, so
// the INFO logger is replaced by this one: the same names ("<prefix>YYYYMMDD-HHMMSS.<pid>"),
// a "-NNNN" suffix when the name is taken (it still sorts after its predecessor), the
// size limit of FLAGS_max_log_size and a flush of every line (FLAGS_logbufsecs 0).
//
// A line is written whole or not at all: one the disk does not take (full, over a size
// limit) is cut back off the file and kept, oldest first, for the next write or flush; only
// what reached the file counts towards its size, and a new file whose header cannot be
// written is removed again, so a full disk neither loses lines silently nor fills the folder
// with empty files. Kept lines are bounded by one file's size; past that new lines are
// dropped, and the host's standard error says so once per shortage (and how many were
// lost once it is over, or when the library is released before). A record folder that could
// not be made for want of room is made with the first file that finds room.
#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace eventwell {

// The upload interval ("upload.time.interval"). glog has no such flag; it is ours: a
// record file older than ten times this many seconds is closed before the next record,
// so that the uploader, which reads only finished files, gets it. 0 or less: only the
// size starts new files.
extern int32_t FLAGS_time_interval;
int64_t RecordFileAgeLimitSeconds();

class RecordFileLogger : public google::base::Logger {
 public:
  // The process's logger, installed for INFO on first use (glog owns it then).
  static RecordFileLogger& Instance();

  void Write(bool force_flush, time_t timestamp, const char* message, size_t message_len) override;
  void Flush() override;
  google::uint32 LogSize() override;

  // Where new files go: the prefix ends in "<app>."; a change closes the current file.
  void SetPrefix(const std::string& prefix);
  std::string CurrentFileName();

  // One record line, whatever its length: glog's line prefix (as LOG(INFO) at `file`:`line`
  // writes it) and `text`. LOG(INFO) itself would cut a message at 30000 bytes, leaving a
  // line that is no JSON and would never be uploaded.
  void WriteRecordLine(const char* file, int line, const std::string& text);

  // Closes the current file when it was opened `age_limit` seconds or more before `now`.
  void RollIfOlderThan(time_t now, int64_t age_limit);

  // At the library's release: writes the lines that wait. Those that still find no room are
  // dropped, and standard error says how many were lost with them.
  void FlushAtRelease();

 private:
  RecordFileLogger() = default;
  bool OpenNewFile(time_t timestamp);
  void CloseFile();
  // Writes the kept lines in order; false (with `error_`) when one did not go in whole.
  bool WritePending(time_t timestamp);
  // Says once per shortage on standard error why lines wait or are lost.
  void Complain(const char* what);

  std::mutex mutex_;
  std::string prefix_;
  std::string file_name_;
  int fd_ = -1;
  uint64_t length_ = 0;  // bytes that reached the current file
  time_t opened_at_ = 0;
  std::deque<std::string> pending_;
  size_t pending_bytes_ = 0;
  uint64_t lost_ = 0;
  uint64_t lost_reported_ = 0;
  int error_ = 0;
  bool complained_ = false;
};

}  // namespace eventwell
