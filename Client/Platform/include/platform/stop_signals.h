#pragma once
// SIGTERM, SIGINT and SIGHUP (a log-out, Ctrl-C, `kill`) end a program the way its own exit
// does. They are blocked in every thread from the start of the program, and one watching
// thread takes them and hands them to the program's exit.
#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// Blocks the stop signals in the calling thread and so in every thread it starts later.
// Called first thing in main, before any thread exists; programs started later get the
// default handling back (the platform's process start resets it).
void BlockStopSignals();

// Takes the stop signals while it lives and calls `on_signal` with each, on its own thread.
// A signal sent before it starts waits, blocked, and is taken then.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void(int)> on_signal);
  ~StopSignalWatch();  // joins the thread; a call of `on_signal` under way ends first
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::function<void(int)> on_signal_;
  std::atomic<bool> ending_{false};
  std::thread thread_;  // last: started once the members above are there
};

}  // namespace platform
