#pragma once
// The record files behind glog's INFO severity.
//
// glog 0.6 names a new log file by the second it starts in and refuses a name that
// exists; a file that fills up within the same second as its predecessor is then not
// created, and glog drops messages until the next second. Records must not be lost, so
// the INFO logger is replaced by this one: the same names ("<prefix>YYYYMMDD-HHMMSS.<pid>"),
// a "-NNNN" suffix when the name is taken (it still sorts after its predecessor), the
// size limit of FLAGS_max_log_size and a flush of every line (FLAGS_logbufsecs 0).
#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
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

  void Write(bool force_flush, time_t timestamp, const char* message,
             size_t message_len) override;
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

 private:
  RecordFileLogger() = default;
  bool OpenNewFile(time_t timestamp);
  void CloseFile();

  std::mutex mutex_;
  std::string prefix_;
  std::string file_name_;
  FILE* file_ = nullptr;
  uint64_t length_ = 0;
  time_t opened_at_ = 0;
};

}  // namespace eventwell
