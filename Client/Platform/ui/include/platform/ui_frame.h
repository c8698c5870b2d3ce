#pragma once
// A borderless frame of the window kit, the behaviour the suite's small prompt windows share:
// no caption or non-client area of the system's, the layout's caption band drags the window,
// round corners from the layout, WM_DESTROY ends the message loop, and the system close
// command does what the subclass says (by default it ends the loop without destroying).
#include "platform/message_loop.h"
#include "platform/ui.h"

namespace platform {
namespace ui {

class FrameWindow : public Window, public IMessageFilterUI {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Filters nothing.
  LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
  // Leaves the paint manager's filters; a subclass that deletes itself calls this first.
  void OnFinalMessage(HWND hwnd) override;

 protected:
  // After the layout is attached at WM_CREATE: the window's own initialisation.
  virtual void OnFrameCreated() {}
  // SC_CLOSE: ends the message loop; the window stays until its owner destroys it.
  virtual void OnSystemClose() { PostQuitMessage(0); }
  // HTCAPTION inside the layout's caption band over anything but a button, option or text.
  LRESULT HitTest(LPARAM lparam);
};

}  // namespace ui
}  // namespace platform
