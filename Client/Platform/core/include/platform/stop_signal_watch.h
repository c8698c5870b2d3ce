#pragma once
// SIGTERM, SIGINT and SIGHUP as a program's orderly stop: blocked in every thread (block them
// first thing in main, before any thread starts) and taken by one watching thread that hands
// each to the program, which then ends the way its own exit does.
#include <functional>
#include <thread>

namespace platform {

// Blocks the stop signals in the calling thread and so in the threads it starts later.
void BlockStopSignals();

class StopSignalWatch {
 public:
  // Blocks the stop signals in the calling thread; `on_signal` runs on the watch's own
  // thread with the signal's number.
  explicit StopSignalWatch(std::function<void(int)> on_signal);
  ~StopSignalWatch();  // joins; a call under way ends first
  // A stop that came by another road (the end of the display) runs `on_signal` as a signal
  // does, with 0, on the watch's thread; from any thread, without waiting.
  void Raise();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::function<void(int)> on_signal_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  int raise_fd_ = -1;
  std::thread thread_;
};

}  // namespace platform
