#pragma once
// The hub's log file: a POCO channel that writes to a file the platform opened, so a name
// planted there (a link, a hard link, a FIFO, a device) is refused at once and left as it is,
// beneath a folder the platform opened without following a link at its name.
// It rotates as POCO's file channel did with "rotation" "weekly", "archive" "timestamp",
// "times" "local" and "purgeCount" "5", and also once the file reaches a size.
#include <Poco/Channel.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace PZmc {

class LogFileChannel : public Poco::Channel {
 public:
  // `warn` hears what goes wrong after the open (a fresh file refused at a rotation).
  LogFileChannel(std::string path, uint64_t rotate_bytes,
                 std::function<void(const std::string&)> warn);

  // Opens the file for appending, its folder made first when missing; false with errno set
  // when its folder or its name is refused or it cannot be opened or made. Lines written
  // meanwhile go nowhere.
  bool Open();
  // Why the last Open failed, as a person reads it ("its folder ... is a symbolic link").
  std::string Refused() const;
  // Writes `lines` (each with its line end) whole, rotating first when the file is due.
  void Write(const std::string& lines);

  // The message's text as one line.
  void log(const Poco::Message& msg) override;
  void close() override;

  static constexpr int kArchivesKept = 5;

 protected:
  ~LogFileChannel() override;

 private:
  void StartFile(int64_t now_us);
  void Rotate(int64_t now_us);
  bool MoveAside(int64_t now_us);
  void Purge();

  const std::string path_;
  const std::string dir_, name_;
  const uint64_t rotate_bytes_;
  const std::function<void(const std::string&)> warn_;
  mutable std::mutex mutex_;
  int dir_fd_ = -1;  // the folder, opened once
  int fd_ = -1;
  std::string refusal_;
  // When the open file was started (UTC microseconds), as its first line says; 0 unknown.
  int64_t started_us_ = 0;
  bool refused_fresh_ = false;  // said once until a rotation succeeds again
};

}  // namespace PZmc
