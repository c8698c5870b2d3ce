#pragma once
// A private X server for tests, on the display number it picks itself (-displayfd), always
// stopped; `display` is a client connection to it. Start fails when Xvfb cannot run. And a
// plain client window that holds the input focus, for what is typed into the focused client.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vtest {

class Xvfb {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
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
    if (number.empty()) return false;
    name_ = ":" + number;
    display = XOpenDisplay(name_.c_str());
    return display != nullptr;
  }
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
  Display* display = nullptr;

 private:
  std::string name_;
  pid_t pid_ = -1;
};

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

}  // namespace vtest
