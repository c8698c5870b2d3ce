#include "TrayWindowHooks.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/process.h"

namespace gantrel {
namespace traywindow {

TrayWindowHooks WithDefaults(TrayWindowHooks hooks) {
  auto nothing = [] {};
  if (!hooks.log) {
    hooks.log = [](int level, const std::string& text) {
      static const char* const kNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
      std::fprintf(stderr, "- %s: %s\n", kNames[level & 3], text.c_str());
    };
  }
  if (!hooks.open_panel) hooks.open_panel = nothing;
  if (!hooks.open_msg_center) hooks.open_msg_center = nothing;
  if (!hooks.open_msg_feedback) hooks.open_msg_feedback = nothing;
  if (!hooks.notify_display_change) hooks.notify_display_change = nothing;
  if (!hooks.notify_can_upgrade) hooks.notify_can_upgrade = nothing;
  if (!hooks.notify_has_msg) hooks.notify_has_msg = [](int) {};
  if (!hooks.main_present) hooks.main_present = [] { return false; };
  if (!hooks.set_msg_center_pending) hooks.set_msg_center_pending = nothing;
  if (!hooks.set_feedback_pending) hooks.set_feedback_pending = nothing;
  if (!hooks.edit_unread) {
    struct Unread {
      std::mutex mu;
      int has_unread = 0, count = 0;
    };
    auto unread = std::make_shared<Unread>();
    hooks.edit_unread = [unread](const std::function<void(int&, int&)>& edit) {
      std::lock_guard<std::mutex> lock(unread->mu);
      edit(unread->has_unread, unread->count);
    };
  }
  if (!hooks.start_front_end) hooks.start_front_end = [] { return false; };
  if (!hooks.is_process_running) {
    hooks.is_process_running = [](const std::string& name) {
      return platform::IsProcessRunning(name);
    };
  }
  if (!hooks.check_update_now) hooks.check_update_now = [] { return false; };
  if (!hooks.is_update_available) hooks.is_update_available = [] { return false; };
  if (!hooks.set_exiting) hooks.set_exiting = nothing;
  if (!hooks.do_event_before_exit) hooks.do_event_before_exit = nothing;
  return hooks;
}

}  // namespace traywindow
}  // namespace gantrel
