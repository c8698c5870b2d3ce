#pragma once
// The worker threads of the update client: a POCO thread per task, its body a runnable that
// points back at the task record that started it, and the two task records.
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "UpdateSettings.h"

namespace renewo {

// Version text to local package path. Installed from the oldest version to the newest, so
// the order is ParseVersion's (1.0.9 before 1.0.10), ties by the texts' bytes.
struct VersionOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    VersionParts pa = ParseVersion(a), pb = ParseVersion(b);
    return pa != pb ? pa < pb : a < b;
  }
};
using PackageMap = std::map<std::string, std::string, VersionOrder>;

struct TaskBase;

class RunnableBase : public Poco::Runnable {
 public:
  explicit RunnableBase(TaskBase* task) : task_(task) {}
  ~RunnableBase() override = default;
  void run() override = 0;
  // The last step of run: the runnable's own state back to its start.
  virtual void reset() {}

 protected:
  TaskBase* task_;
};

// One thread and the runnable it runs. The destructor waits for the thread, so nothing the
// runnable uses goes away under it.
class ThreadBase {
 public:
  explicit ThreadBase(std::unique_ptr<RunnableBase> runnable) : runnable_(std::move(runnable)) {}
  ~ThreadBase() { Join(); }
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;
  void Start() { thread_.start(*runnable_); }
  void Join() {
    if (thread_.isRunning()) thread_.join();
  }
  // True when the thread ended within `ms` milliseconds (or never ran).
  bool TryJoin(long ms) { return !thread_.isRunning() || thread_.tryJoin(ms); }

 private:
  std::unique_ptr<RunnableBase> runnable_;
  Poco::Thread thread_;
};

struct TaskBase {
  virtual ~TaskBase() = default;
  std::unique_ptr<ThreadBase> thread;
  int running = 0;  // 1 once started; nothing sets it back
};

struct CheckUpdateTask : TaskBase {
  std::function<void(bool failed, std::string response)> callback;
};

struct InstallUpdateTask : TaskBase {
  std::function<void(int kind, int index, std::string text)> callback;
  PackageMap packages;
  // Version to the SHA-256 its package had when it arrived; a package is run only when it
  // still has it.
  std::map<std::string, std::string> digests;
};

// Start the task's runnable on a new thread, once; 0.
int StartCheckUpdate(CheckUpdateTask* task);
int StartInstallUpdate(InstallUpdateTask* task);

}  // namespace renewo
