#pragma once
// What the platform's modal dialogs (dialog.cpp, file_dialog.cpp) share; not part of the
// interface.
#include "message_box_internal.h"  // PersonCanAnswer
#include "platform/window.h"
#include "presenter_internal.h"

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

}  // namespace internal
}  // namespace platform
