#pragma once
// The tray's record of its peers ("main", "eb") and of requests that wait for them, and the
// handler of every text that arrives over the message-center connection.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace gantrel {

// The one owner of the record, shared by the GUI thread, the connection threads, the
// first-run thread and the exit sequence. Its plain lock is held only to read and change the
// fields: whatever a handler makes happen outside the record (log lines, usage records, flag
// files, messages to the hub, programs, windows) runs after the lock is let go, so a slow
// side effect on one thread never stalls the others' handlers. A function whose name ends in
// "Locked" is called with the lock held.
class TrayState {
 public:
  struct Fields {
    int mainPresent = 0;
    std::string appSessionId;
    std::string mainSessionId;
    int msgCenterPending = 0;
    int feedbackPending = 0;
    std::string userId;
    int hasUnreadMsg = 0;
    int unreadCount = 0;
    int ebPresent = 0;
    std::string ebSessionId;
    std::string ebLoginSessionId;
    std::string pendingUcwOpenEb;
    std::string pendingUcwSave;
  };

  // The fields, with the lock held until this object goes.
  class Held {
   public:
    Fields* operator->() const { return fields_; }
    Fields& operator*() const { return *fields_; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // The lock lives as long as this object, which the analysis cannot follow out of Hold;
    // the fields are reachable only through a Held, so none is read without the lock.
    ~Held() NO_THREAD_SAFETY_ANALYSIS { mutex_.Unlock(); }

   private:
    friend class TrayState;
    Held(platform::Mutex& mutex, Fields* fields) NO_THREAD_SAFETY_ANALYSIS : mutex_(mutex),
                                                                             fields_(fields) {
      mutex_.Lock();
    }
    platform::Mutex& mutex_;
    Fields* fields_;
  };

  Held Hold() EXCLUDES(mutex_) { return Held(mutex_, &fields_); }
  // A copy of the fields as they are now.
  Fields Snapshot() { return *Hold(); }

  // The start values that start-up sets again before the window comes up.
  void ResetStartValues();

 private:
  platform::Mutex mutex_;
  Fields fields_ GUARDED_BY(mutex_);
};

// The one record of the process.
TrayState& TheTrayState();

// What a handler decided to do outside the record, in the order it decided it; run once the
// record's lock has been let go.
class SideEffects {
 public:
  void Then(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void Log(int level, std::string text);
  // Runs the steps in order and forgets them.
  void Run();

 private:
  std::vector<std::function<void()>> steps_;
};

// What the handler makes happen outside the record; the defaults act for real.
class MessageActions {
 public:
  virtual ~MessageActions() = default;
  virtual std::string FlagFolder();  // where "klbrun.flag" and "pzrun.flag" live
  virtual bool RunPagegrab();
  virtual bool StartFrontEnd();
  virtual bool StartBookProgram();
  virtual bool IsProcessRunning(const std::string& program_file_name);
  // "quit": RequestExit (the exiting flag, the exit sequence on this thread, then WM_DESTROY;
  // during start-up, start-up ends itself).
  virtual void Quit();
};

// 1 handled (whatever it asked for), 0 when state is null or the message was faulty.
int ParseSrvMsg(const std::string& text, TrayState* state);
int ParseSrvMsg(const std::string& text, TrayState* state, MessageActions& actions);

}  // namespace gantrel
