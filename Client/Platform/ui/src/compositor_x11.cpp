// Whether a compositing manager blends the layered windows, asked of the X server. After the
// platform's headers: Xlib's macros (None, Bool, Status) must not meet their names.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "platform/screen.h"
#include "x11_errors.h"

namespace platform {

bool DwmIsCompositionEnabled() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return true;
  Display* display = internal::OpenXDisplay(name);
  if (!display) return true;
  // A compositing manager owns _NET_WM_CM_S<screen> while it runs (EWMH).
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const bool owned =
      XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
  XCloseDisplay(display);
  return owned;
}

}  // namespace platform
