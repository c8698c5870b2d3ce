#pragma once
// What the platform's modal dialogs (dialog.cpp, file_dialog.cpp, camera_dialogs.cpp) share;
// not part of the interface. Each asks internal::PersonCanAnswer before it shows anything and
// holds an Unanswerable while it waits, so none waits on a display its windows cannot show on.
#include <functional>

#include "message_box_internal.h"  // PersonCanAnswer
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/window.h"
#include "presenter_internal.h"
#include "stop_internal.h"

namespace platform {
namespace internal {

// The owner's top-level window is disabled while a modal dialog is up, as on Windows, and
// comes forward again when the dialog goes; a window that was disabled already stays so.
class ModalOwner {
 public:
  explicit ModalOwner(HWND owner) : owner_(owner ? TopLevelOf(owner) : nullptr) {
    if (owner_ && IsWindow(owner_)) was_disabled_ = EnableWindow(owner_, false);
  }
  ~ModalOwner() {
    if (!owner_ || !IsWindow(owner_)) return;
    if (!was_disabled_) EnableWindow(owner_, true);
    SetForegroundWindow(owner_);
  }
  ModalOwner(const ModalOwner&) = delete;
  ModalOwner& operator=(const ModalOwner&) = delete;
  HWND window() const { return owner_; }

 private:
  HWND owner_;
  bool was_disabled_ = false;
};

// While it lives, `end` is called once no one can answer what waits any more: with false when
// the display its windows show on is lost (also when it was before this was made: the
// presenter's opening failed or was refused), with true when the program stops. `end` runs on
// another thread and may only post.
class Unanswerable {
 public:
  explicit Unanswerable(std::function<void(bool stop)> end)
      : lost_([end] { end(false); }), stop_(AddStopHook([end] { end(true); })) {}
  // A modal window: closed with `lost` or `stopped` as its answer.
  Unanswerable(HWND hwnd, WPARAM lost, WPARAM stopped)
      : Unanswerable([hwnd, lost, stopped](bool stop) {
          PostMessage(hwnd, WM_CLOSE, stop ? stopped : lost, 0);
        }) {}
  ~Unanswerable() { RemoveStopHook(stop_); }
  Unanswerable(const Unanswerable&) = delete;
  Unanswerable& operator=(const Unanswerable&) = delete;

 private:
  DisplayLostWatch lost_;
  int stop_;
};

}  // namespace internal
}  // namespace platform
