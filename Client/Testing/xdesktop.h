#pragma once
// The desktop a teacher has, on a test's own Xvfb (xvfb.h): a window manager (openbox, or
// icewm with its own task bar and tray) and a panel with a freedesktop system tray (trayer,
// whose icons sit in GtkSockets, or tint2), started as those programs themselves and always
// stopped. A test that needs one skips when it is not installed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "wait_for.h"
#include "xvfb.h"

namespace vtest {

inline bool ProgramInstalled(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// One program on the display, its output thrown away; SIGTERM and a wait when it goes.
class DesktopProgram {
 public:
  DesktopProgram() = default;
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;
  ~DesktopProgram() { Stop(); }

  bool Start(const std::string& display, const std::vector<std::string>& argv,
             const std::string& home) {
    Stop();
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      setenv("DISPLAY", display.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  // Ends it at once, as a crash or `kill -9` does: no chance to clean up.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Bounded: a program that ignores SIGTERM is killed after 5 s.
    if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) Kill();
    pid_ = -1;
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The window manager's check window on the root (EWMH), once it manages the screen.
inline bool WindowManagerRuns(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                  &format, &count, &after, &data) == Success &&
               data && count == 1;
  if (data) XFree(data);
  return found;
}

inline ::Window TrayOwner(Display* d) {
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False));
}

// Whether the window manager has taken `w` in (it sets WM_STATE on the windows it manages).
inline bool Managed(Display* d, ::Window w) {
  Atom state = XInternAtom(d, "WM_STATE", False), type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool managed = XGetWindowProperty(d, w, state, 0, 2, False, state, &type, &format, &count,
                                          &after, &data) == Success &&
                       data && count >= 1;
  if (data) XFree(data);
  return managed;
}

// The client windows whose WM_CLASS name is `res_name`, at the top level or inside a window
// manager's frames, in stacking order of their top-level windows, bottom first; with `pid`
// > 0 only those of that process (_NET_WM_PID). WindowsOfClass (xvfb.h) for a managed screen.
inline std::vector<::Window> ClientsOfClass(Display* d, const std::string& res_name, long pid = 0) {
  std::vector<::Window> found;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go
  auto matches = [&](::Window w) { return IsWindowOfClass(d, w, res_name, pid); };
  // A frame holds its client a few levels down.
  auto visit = [&](auto&& self, ::Window w, int depth) -> void {
    if (matches(w)) {
      found.push_back(w);
      return;
    }
    if (depth == 0) return;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) self(self, children[i], depth - 1);
    if (children) XFree(children);
  };
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) visit(visit, children[i], 3);
  if (children) XFree(children);
  return found;
}

// The viewable top-level windows, bottom first, one a line, for a failed stacking check to
// tell what stood where: id, its client's WM_CLASS name and process, place, and "or" for
// override-redirect, "above" for _NET_WM_STATE_ABOVE, "kept" for the suite's kept mark.
inline std::string DescribeStacking(Display* d) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go
  const auto kept = [d](::Window w) {
    Atom type = 0;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, "_VANTREL_KEPT_ON_TOP", False), 0, 0, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return type != 0;
  };
  const auto above = [d](::Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    const Atom state_above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
      for (unsigned long i = 0; i < count; ++i)
        found = found || static_cast<Atom>(reinterpret_cast<long*>(data)[i]) == state_above;
    if (data) XFree(data);
    return found;
  };
  // The window that carries WM_CLASS: `w` or the client inside a manager's frame.
  const auto client = [d](auto&& self, ::Window w, int depth) -> ::Window {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return w;
    }
    if (depth == 0) return 0;
    ::Window root, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) found = self(self, children[i], depth - 1);
    if (children) XFree(children);
    return found;
  };
  std::string text;
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return text;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    const ::Window found = client(client, children[i], 3), inner = found ? found : children[i];
    std::string name = "?";
    XClassHint hint{};
    if (XGetClassHint(d, inner, &hint)) {
      if (hint.res_name) name = hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    char line[160];
    std::snprintf(line, sizeof line, "  0x%lx %s pid %ld at %d,%d %dx%d%s%s%s\n", children[i],
                  name.c_str(), WindowPid(d, inner), a.x, a.y, a.width, a.height,
                  a.override_redirect ? " or" : "", above(inner) ? " above" : "",
                  kept(inner) ? " kept" : "");
    text += line;
  }
  if (children) XFree(children);
  return "stacking, bottom first:\n" + text;
}

// Whether the window manager that announced itself takes windows in. Its check window shows
// before its event loop runs, and a window mapped in between is never managed (stays
// unmapped): a probe window mapped anew each second tells when it takes windows in.
inline bool WindowManagerTakesWindows(Display* d) {
  if (!WaitFor(
          [&] {
            XSync(d, False);
            return WindowManagerRuns(d);
          },
          20000))
    return false;
  bool managed = false;
  for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
    ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(d, probe);
    managed = WaitFor(
        [&] {
          XSync(d, False);
          return Managed(d, probe);
        },
        1000);
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
  return managed;
}

// openbox with its default settings; true once it manages windows.
inline bool StartOpenbox(DesktopProgram& wm, Display* d, const std::string& display,
                         const std::string& home) {
  return wm.Start(display, {"openbox", "--sm-disable"}, home) && WindowManagerTakesWindows(d);
}

// icewm with its default settings: its task bar at the bottom, with a task list and a system
// tray; true once it manages windows and owns the tray selection.
inline bool StartIcewm(DesktopProgram& wm, Display* d, const std::string& display,
                       const std::string& home) {
  if (!wm.Start(display, {"icewm"}, home) || !WindowManagerTakesWindows(d)) return false;
  return WaitFor(
      [&] {
        XSync(d, False);
        return TrayOwner(d) != 0;
      },
      20000);
}

// trayer, a panel of `height` pixels at the top right holding only the tray; true once it
// owns the tray selection.
inline bool StartTrayer(DesktopProgram& tray, Display* d, const std::string& display,
                        const std::string& home, int height = 30) {
  const std::string h = std::to_string(height);
  if (!tray.Start(
          display,
          {"trayer", "--edge",        "top",      "--align",           "right", "--widthtype",
           "pixel",  "--width",       "160",      "--heighttype",      "pixel", "--height",
           h,        "--SetDockType", "true",     "--SetPartialStrut", "true",  "--transparent",
           "false",  "--tint",        "0x303030", "--expand",          "true"},
          home))
    return false;
  return WaitFor(
      [&] {
        XSync(d, False);
        return TrayOwner(d) != 0;
      },
      20000);
}

// tint2 with a panel at the bottom that holds only its tray (S); true once it owns the tray
// selection.
inline bool StartTint2(DesktopProgram& tray, Display* d, const std::string& display,
                       const std::string& home) {
  const std::string config = home + "/tint2rc";
  std::ofstream(config) << "panel_items = S\n"
                           "panel_position = bottom right horizontal\n"
                           "panel_size = 160 32\n"
                           "panel_background_id = 0\n"
                           "systray_padding = 2 2 2\n"
                           "systray_icon_size = 0\n"
                           "wm_menu = 0\n"
                           "panel_dock = 0\n"
                           "strut_policy = follow_size\n";
  if (!tray.Start(display, {"tint2", "-c", config}, home)) return false;
  return WaitFor(
      [&] {
        XSync(d, False);
        return TrayOwner(d) != 0;
      },
      20000);
}

}  // namespace vtest
