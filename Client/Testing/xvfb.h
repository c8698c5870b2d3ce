#pragma once
// A private X server for tests, on a display number drawn at random from a range no test
// names (Xvfb's own pick, the lowest free number, is the one a killed server just left, and a
// test that starts the next session there would meet another test's server), so tests run in
// parallel safely; always stopped; `display` is a client connection to it. Start fails
// when Xvfb cannot run. And what tests read back of other programs' windows: a plain client
// window that holds the input focus, the windows of a WM_CLASS, the pixels of the screen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vtest {

// Whether there is an Xvfb to start (a test that needs one is skipped without).
inline bool XvfbInstalled() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

class Xvfb {
 public:
  // `screen` as Xvfb's -screen takes it; RandR then offers that size and smaller ones. With
  // `authority` (a file WriteXAuthority wrote) the server admits only clients that present
  // its cookie: `display` does, when XAUTHORITY names that file. `at`: the display (":N") to
  // take, as the next session on a seat does; empty: a free one.
  bool Start(const std::string& screen = "800x600x24", const std::string& authority = "",
             const std::string& at = "") {
    // A number drawn may be taken: another draw then finds a free one.
    for (int attempt = 0; attempt < (at.empty() ? 5 : 1); ++attempt)
      if (StartOnce(screen, authority, at.empty() ? DrawnDisplay() : at)) return true;
    return false;
  }
  // A server that admits only clients presenting the cookie written to `authority` here
  // (WriteXAuthority); `display` presents it. A program whose XAUTHORITY names any other file
  // (an empty one) is refused there.
  bool StartAdmittingOnly(const std::string& authority, const std::string& screen = "800x600x24");
  void CloseClient() {
    if (display) XCloseDisplay(display);
    display = nullptr;
  }
  void Stop() {
    CloseClient();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~Xvfb() { Stop(); }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }  // the server's process (a test may freeze it)
  // The connections to this server that it has not taken yet: of a frozen server, each
  // client that reached for it since the freeze (the kernel's list of local sockets shows
  // each such connection, made on either of its sockets, as "connecting").
  int ConnectionsWaiting() const {
    const std::string path = "/tmp/.X11-unix/X" + name_.substr(name_.find(':') + 1);
    FILE* table = std::fopen("/proc/net/unix", "r");
    if (!table) return 0;
    int waiting = 0;
    char line[512];
    while (std::fgets(line, sizeof line, table)) {
      // Num RefCount Protocol Flags Type St Inode Path
      char state[8] = "", socket_path[256] = "";
      unsigned long inode = 0;
      if (std::sscanf(line, "%*s %*s %*s %*s %*s %7s %lu %255s", state, &inode, socket_path) != 3)
        continue;
      const std::string at = socket_path[0] == '@' ? socket_path + 1 : socket_path;
      if (at == path && std::string(state) == "02") ++waiting;
    }
    std::fclose(table);
    return waiting;
  }
  Display* display = nullptr;

 private:
  bool StartOnce(const std::string& screen, const std::string& authority, const std::string& at) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Made before the fork: the child of a threaded test only execs.
    const std::string fd = std::to_string(fds[1]);
    std::vector<const char*> argv{"Xvfb"};
    if (!at.empty()) argv.push_back(at.c_str());
    for (const char* a :
         {"-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp"})
      argv.push_back(a);
    if (!authority.empty()) {
      argv.push_back("-auth");
      argv.push_back(authority.c_str());
    }
    argv.push_back(nullptr);
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test process that ends without stopping it (killed, or ended by a signal it did not
      // expect) takes the server with it, rather than leave it running for good.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != test) _exit(127);
      close(fds[0]);
      execvp("Xvfb", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      char c;
      if (poll(&p, 1, 20000) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {  // no server came up there (the number was taken): none is left
      std::fprintf(stderr, "Xvfb%s%s told no display number\n", at.empty() ? "" : " at ",
                   at.c_str());
      Stop();
      return false;
    }
    name_ = ":" + number;
    display = XOpenDisplay(name_.c_str());
    if (!display) {
      std::fprintf(stderr, "Xvfb on %s does not take the test's connection\n", name_.c_str());
      Stop();
      return false;
    }
    // The test reads windows of programs that come and go meanwhile: a window gone between a
    // listing and a query is no error here (Xlib's own handler would end the test process).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return true;
  }

  // ":N" with N in [10000, 60000): above the numbers tests take as unserved (below 10000),
  // under those they pick from 65000 up.
  static std::string DrawnDisplay() {
    std::random_device seed;
    std::mt19937 draw(seed());
    return ":" + std::to_string(std::uniform_int_distribution<int>(10000, 59999)(draw));
  }

  std::string name_;
  pid_t pid_ = -1;
};

// Writes an X authority file at `path` with one random MIT-MAGIC-COOKIE-1 good for any
// display (family FamilyWild, no display number); false when it cannot be written.
inline bool WriteXAuthority(const std::string& path) {
  unsigned char cookie[16];
  FILE* random = std::fopen("/dev/urandom", "rb");
  const bool drawn = random && std::fread(cookie, 1, sizeof cookie, random) == sizeof cookie;
  if (random) std::fclose(random);
  if (!drawn) return false;
  std::string entry;
  const auto field = [&entry](const std::string& bytes) {
    entry += static_cast<char>(bytes.size() >> 8);
    entry += static_cast<char>(bytes.size() & 0xFF);
    entry += bytes;
  };
  entry += "\xFF\xFF";  // FamilyWild
  field("");            // address
  field("");            // display number
  field("MIT-MAGIC-COOKIE-1");
  field(std::string(reinterpret_cast<char*>(cookie), sizeof cookie));
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(entry.data(), 1, entry.size(), out) == entry.size();
  return std::fclose(out) == 0 && written;
}

inline bool Xvfb::StartAdmittingOnly(const std::string& authority, const std::string& screen) {
  if (!WriteXAuthority(authority)) return false;
  const char* before = std::getenv("XAUTHORITY");
  const std::string kept = before ? before : "";
  setenv("XAUTHORITY", authority.c_str(), 1);  // for `display` alone
  const bool started = Start(screen, authority);
  if (before)
    setenv("XAUTHORITY", kept.c_str(), 1);
  else
    unsetenv("XAUTHORITY");
  return started;
}

// A mapped 100 by 100 window listening for keys, given the input focus.
inline ::Window MapFocusedReceiver(Display* d) {
  ::Window receiver = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 100, 100, 0, 0, 0);
  XSelectInput(d, receiver, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(d, receiver);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(d, receiver, RevertToParent, CurrentTime);
  XSync(d, False);
  return receiver;
}

// The process that made the window, from its _NET_WM_PID (GTK and the kit set it); 0 when
// unknown.
inline long WindowPid(Display* d, ::Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// Whether `w`'s WM_CLASS name is `res_name` (the kit's window class) and, with `pid` > 0, it
// belongs to that process (_NET_WM_PID).
inline bool IsWindowOfClass(Display* d, ::Window w, const std::string& res_name, long pid) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  bool match = hint.res_name && res_name == hint.res_name;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match && (pid <= 0 || WindowPid(d, w) == pid);
}

// The top-level windows whose WM_CLASS name is `res_name` (the kit's window class), in
// stacking order, bottom first; with `pid` > 0 only those of that process (_NET_WM_PID).
inline std::vector<::Window> WindowsOfClass(Display* d, const std::string& res_name, long pid = 0) {
  std::vector<::Window> found;
  // Another program's windows come and go meanwhile: a window gone is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i)
    if (IsWindowOfClass(d, children[i], res_name, pid)) found.push_back(children[i]);
  if (children) XFree(children);
  return found;
}

// The screen's pixels in a rectangle as 0xRRGGBB, row by row; empty when it cannot be read.
inline std::vector<uint32_t> ReadScreen(Display* d, int x, int y, int width, int height) {
  std::vector<uint32_t> out;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
  XDestroyImage(image);
  return out;
}

}  // namespace vtest
