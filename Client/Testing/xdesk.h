#pragma once
// What a person does at an X desktop, for tests on their own Xvfb (xvfb.h): find a window by
// its title, type any text (Chinese too) and press keys through XTest, read a window's
// pixels, click with the mouse, find a text drawn in the kit's face. And the environment a
// GTK program needs there as root: its own home and XDG folders inside the test's folder, no
// accessibility bus, settings kept in memory.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Before Xlib, whose macros (None, Bool, Status) would clash with names in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/dialog.h"
#include "platform/draw.h"
#include "scoped_env.h"
#include "wait_for.h"
#include "xvfb.h"

namespace vtest {

inline std::map<std::string, std::string> GtkEnvironment(const std::string& dir,
                                                         const std::string& display) {
  return {{"DISPLAY", display},
          {"HOME", dir},
          {"XDG_CONFIG_HOME", dir + "/.config"},
          {"XDG_DATA_HOME", dir + "/.local/share"},
          {"XDG_CACHE_HOME", dir + "/.cache"},
          {"GTK_A11Y", "none"},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"},
          {"GSETTINGS_BACKEND", "memory"}};
}

// The same for a program a person answers there: not headless and no answer settings, so
// its dialogs and message boxes wait for what is typed and clicked (an empty setting counts
// as none; a child's environment can only be added to).
inline std::map<std::string, std::string> PersonEnvironment(const std::string& dir,
                                                            const std::string& display) {
  std::map<std::string, std::string> env = GtkEnvironment(dir, display);
  for (const char* name : {"VANTREL_HEADLESS", "VANTREL_DIALOG_ANSWER", "VANTREL_MSGBOX_ANSWER"})
    env[name] = "";
  return env;
}

inline std::string WindowTitle(Display* d, ::Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

inline bool Viewable(Display* d, ::Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The mapped top-level windows (children of the root: these tests run no window manager).
inline std::vector<::Window> TopLevels(Display* d) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i)
    if (Viewable(d, children[i])) out.push_back(children[i]);
  if (children) XFree(children);
  return out;
}

// 0 when no mapped top-level window has that title.
inline ::Window FindTitled(Display* d, const std::string& title) {
  XSync(d, False);
  for (::Window w : TopLevels(d))
    if (WindowTitle(d, w) == title) return w;
  return 0;
}

// A mapped window that is transient for `owner` (a question a dialog asks); 0 when none.
inline ::Window FindTransientFor(Display* d, ::Window owner) {
  XSync(d, False);
  for (::Window w : TopLevels(d)) {
    ::Window of = 0;
    if (XGetTransientForHint(d, w, &of) && of == owner) return w;
  }
  return 0;
}

// Waits for a mapped top-level window titled `title`, not one of process `not_of_pid` (say a
// finished dialog's window on its way out: a window id may come again for another program),
// and gives it the input focus; 0 when none came.
inline ::Window WaitForTitled(Display* d, const std::string& title, int ms = 60000,
                              long not_of_pid = 0) {
  ::Window found = 0;
  WaitFor(
      [&] {
        XSync(d, False);
        for (::Window w : TopLevels(d))
          if (WindowTitle(d, w) == title && (!not_of_pid || WindowPid(d, w) != not_of_pid))
            return (found = w) != 0;
        return false;
      },
      ms);
  if (found) {
    XRaiseWindow(d, found);
    XSetInputFocus(d, found, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  return found;
}

inline ::Window TransientOwner(Display* d, ::Window w) {
  ::Window of = 0;
  return XGetTransientForHint(d, w, &of) ? of : 0;
}

inline void Focus(Display* d, ::Window w) {
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
}

inline void PressKeysym(Display* d, KeySym sym, bool control = false) {
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  KeyCode code = XKeysymToKeycode(d, sym);
  if (control) XTestFakeKeyEvent(d, ctrl, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (control) XTestFakeKeyEvent(d, ctrl, False, 0);
  XSync(d, False);
}

// Moves the pointer to (x, y) of `w` and clicks the left button there.
inline void ClickAt(Display* d, ::Window w, int x, int y) {
  int root_x = 0, root_y = 0;
  ::Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

// Types UTF-8 text. A character that the keyboard map has without a modifier is typed on its
// key; each other one (Chinese, capitals) gets a spare keycode bound to its keysym (Latin-1 as
// itself, the rest as Unicode keysyms). All bindings are made before the first key goes, as a
// client reads the map when it hears of the change, not when the key was pressed. False when
// the text needs more spare keycodes than the server has.
inline bool TypeText(Display* d, const std::string& utf8) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per = 0;
  KeySym* map =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  std::map<KeySym, KeyCode> keys;
  std::vector<KeyCode> spare;
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* syms = map + (code - min_code) * per;
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
    if (empty)
      spare.push_back(static_cast<KeyCode>(code));
    else if (syms[0] != NoSymbol && !keys.count(syms[0]))
      keys[syms[0]] = static_cast<KeyCode>(code);
  }
  XFree(map);
  std::vector<KeyCode> presses;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    const KeySym sym = (point >= 0x20 && point < 0x7F) || (point >= 0xA0 && point <= 0xFF)
                           ? static_cast<KeySym>(point)
                           : static_cast<KeySym>(0x1000000 + point);
    auto found = keys.find(sym);
    if (found == keys.end()) {
      if (spare.empty()) return false;
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(d, spare.back(), 2, both, 1);
      found = keys.emplace(sym, spare.back()).first;
      spare.pop_back();
    }
    presses.push_back(found->second);
  }
  XSync(d, False);
  for (KeyCode code : presses) {
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
  }
  XSync(d, False);
  return true;
}

// The pixels of the area (x, y, width, height) of `w` as 0xFFRRGGBB, row by row; empty when
// they cannot be read. The area must lie inside the window.
inline std::vector<uint32_t> AreaPixels(Display* d, ::Window w, int x, int y, int width,
                                        int height) {
  std::vector<uint32_t> out;
  if (width <= 0 || height <= 0) return out;
  XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      out.push_back(0xFF000000u | XGetPixel(image, column, row));
  XDestroyImage(image);
  return out;
}

// The window's pixels as 0xFFRRGGBB, row by row; empty when it cannot be read.
inline std::vector<uint32_t> WindowPixels(Display* d, ::Window w, int* width, int* height) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return {};
  *width = a.width;
  *height = a.height;
  return AreaPixels(d, w, 0, 0, a.width, a.height);
}

// What shows of `w` on the screen, row by row (read from the root window: the part of a
// window beyond the screen's edge cannot be read from the window itself).
inline std::vector<uint32_t> VisiblePixels(Display* d, ::Window w) {
  XWindowAttributes a;
  int x = 0, y = 0;
  ::Window child;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable ||
      !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return {};
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(x + a.width, DisplayWidth(d, DefaultScreen(d)));
  const int bottom = std::min(y + a.height, DisplayHeight(d, DefaultScreen(d)));
  return AreaPixels(d, DefaultRootWindow(d), left, top, right - left, bottom - top);
}

// Types a path into GTK's file chooser `chooser` as a person does: "/" opens the chooser's
// path entry, and the rest follows once the entry shows (keys that reach the chooser while
// the entry is still being made are lost). False when it did not show.
inline bool TypePath(Display* d, ::Window chooser, const std::string& path, int ms = 60000) {
  if (path.empty() || path[0] != '/') return false;
  const std::vector<uint32_t> before = VisiblePixels(d, chooser);
  if (!TypeText(d, "/")) return false;
  // Shown, then drawn in full: the window stays the same between two looks.
  std::vector<uint32_t> last;
  const bool shown = WaitFor(
      [&] {
        std::vector<uint32_t> now = VisiblePixels(d, chooser);
        const bool settled = now != before && now == last;
        last = std::move(now);
        return settled;
      },
      ms);
  return shown && TypeText(d, path.substr(1));
}

// Whether `text`, drawn black on white in the kit's face at `px` pixels (as a message box
// draws it), shows anywhere in `pixels` (WindowPixels' layout): all its dark pixels match.
inline bool ShowsText(const std::vector<uint32_t>& pixels, int width, int height,
                      const std::string& text, int px = platform::kMessageBoxTextPx) {
  const platform::Font font(px);
  platform::Bitmap32 expected(platform::MeasureText(text, font) + 4, platform::TextHeight(font) + 4,
                              0xFFFFFFFFu);
  platform::DrawText(&expected, 2, 2, text, font, 0xFF000000u);
  auto dark = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 384; };
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d > 24 || d < -24) return false;
    }
    return true;
  };
  std::vector<std::pair<int, int>> ink;
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x)
      if (dark(expected.Pixel(x, y))) ink.emplace_back(x, y);
  if (ink.empty() || pixels.size() != static_cast<size_t>(width) * height) return false;
  for (int oy = -expected.height(); oy < height; ++oy) {
    for (int ox = -expected.width(); ox < width; ++ox) {
      bool all = true;
      for (const auto& [x, y] : ink) {
        const int px_x = ox + x, px_y = oy + y;
        if (px_x < 0 || px_y < 0 || px_x >= width || px_y >= height ||
            !near(pixels[static_cast<size_t>(px_y) * width + px_x], expected.Pixel(x, y))) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
  }
  return false;
}

// The work area of the current desktop as the window manager sets it on the root
// (_NET_WORKAREA); empty while it sets none.
inline platform::RECT ManagersWorkArea(Display* d) {
  auto cardinals = [&](const char* name) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    XSync(d, False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1024, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
      values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data) XFree(data);
    return values;
  };
  const std::vector<long> desktop = cardinals("_NET_CURRENT_DESKTOP");
  const std::vector<long> areas = cardinals("_NET_WORKAREA");
  const size_t at = desktop.empty() ? 0 : static_cast<size_t>(desktop[0]) * 4;
  if (areas.size() < at + 4) return platform::RECT{};
  return platform::RECT{static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]),
                        static_cast<int>(areas[at] + areas[at + 2]),
                        static_cast<int>(areas[at + 1] + areas[at + 3])};
}

}  // namespace vtest
