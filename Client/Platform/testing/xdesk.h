#pragma once
// What a person does at an X desktop, for tests on their own Xvfb (xvfb.h): find a window by
// its title, type any text (Chinese too) and press keys through XTest, read a window's
// pixels. And the environment a GTK program needs there as root: its own home and XDG
// folders inside the test's folder, no accessibility bus, settings kept in memory.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Types UTF-8 text. A character that the keyboard map has without a modifier is typed on its
// key; each other one (Chinese, capitals) gets a spare keycode bound to its keysym (Latin-1 as
// itself, the rest as Unicode keysyms). All bindings are made before the first key goes, as a
// client reads the map when it hears of the change, not when the key was pressed. False when
// the text needs more spare keycodes than the server has.
inline bool TypeText(Display* d, const std::string& utf8) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  std::map<KeySym, KeyCode> keys;
  std::vector<KeyCode> spare;
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* syms = map + (code - min_code) * per;
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
    if (empty) spare.push_back(static_cast<KeyCode>(code));
    else if (syms[0] != NoSymbol && !keys.count(syms[0])) keys[syms[0]] = static_cast<KeyCode>(code);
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

// The window's pixels as 0xFFRRGGBB, row by row; empty when it cannot be read.
inline std::vector<uint32_t> WindowPixels(Display* d, ::Window w, int* width, int* height) {
  XWindowAttributes a;
  std::vector<uint32_t> out;
  if (!XGetWindowAttributes(d, w, &a)) return out;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return out;
  *width = a.width;
  *height = a.height;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) out.push_back(0xFF000000u | XGetPixel(image, x, y));
  XDestroyImage(image);
  return out;
}

}  // namespace vtest
