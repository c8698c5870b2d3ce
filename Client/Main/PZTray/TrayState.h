#pragma once
// The tray's record of its peers ("main", "eb") and of requests that wait for them, and the
// handler of every text that arrives over the message-center connection.
#include <mutex>
#include <string>

namespace gantrel {

// Shared by the GUI thread, the connection threads and the exit sequence: every use of a
// field holds `mutex` (recursive, so a handler may call writers that read it again).
struct TrayState {
  std::recursive_mutex mutex;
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

  // The start values that start-up sets again before the window comes up.
  void ResetStartValues();
};

// The one record of the process.
TrayState& TheTrayState();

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
