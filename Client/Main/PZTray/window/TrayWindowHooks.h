#pragma once
// What the tray core lends the tray's windows: its line log, its message writers, its record
// of the peers (TrayState), the programs it starts, the update check and the exit sequence.
// Every hook may be left empty; the windows then do without it (see the defaults in
// TrayWindowHooks.cpp), so the windows can be run and tested on their own.
#include <functional>
#include <string>

namespace gantrel {
namespace traywindow {

enum LogLevel { kLogError = 0, kLogWarning = 1, kLogInfo = 2, kLogDebug = 3 };

struct TrayWindowHooks {
  // One line of the tray's line log.
  std::function<void(int level, const std::string& text)> log;

  // The message writers: "main", "msgcenter", "feedback" to "main", "displaychange" to
  // "all", "canupgrade" to "main", and "msg" with the status code to "all".
  std::function<void()> open_panel;
  std::function<void()> open_msg_center;
  std::function<void()> open_msg_feedback;
  std::function<void()> notify_display_change;
  std::function<void()> notify_can_upgrade;
  std::function<void(int status_code)> notify_has_msg;

  // TrayState: "main" is present; the pending flags the front end answers once it is up.
  std::function<bool()> main_present;
  std::function<void()> set_msg_center_pending;
  std::function<void()> set_feedback_pending;
  // Runs `edit` on `hasUnreadMsg` and `unreadCount` while the state is held, so the
  // connection thread's "logout" cannot slip between the read and the write.
  std::function<void(const std::function<void(int& has_unread, int& unread_count)>& edit)>
      edit_unread;

  // Starts the front end (and the auxiliary tool before it); true when it was created.
  std::function<bool()> start_front_end;
  // A process with this program file name runs (case ignored).
  std::function<bool(const std::string& program_file_name)> is_process_running;
  // The update check on request; true when a check ran (then "canupgrade" is sent).
  std::function<bool()> check_update_now;
  // The registry value "updateAvailable" is set.
  std::function<bool()> is_update_available;

  // The exit confirmed by the user: the exiting flag, then the exit sequence.
  std::function<void()> set_exiting;
  std::function<void()> do_event_before_exit;
};

// Fills every empty hook with its stand-alone default: no messages, "main" absent, unread
// state kept in the returned object, programs and update check doing nothing, log lines on
// standard error.
TrayWindowHooks WithDefaults(TrayWindowHooks hooks);

}  // namespace traywindow
}  // namespace gantrel
