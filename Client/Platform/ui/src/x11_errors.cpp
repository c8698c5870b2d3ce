#include "x11_errors.h"

#include <X11/Xauth.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/display.h"
#include "platform/mutex.h"

namespace platform {
namespace internal {
namespace {

struct Seen {
  unsigned long count = 0;
  int last = 0;
};

Mutex g_errors_mu;
std::map<Display*, Seen>& Errors() REQUIRES(g_errors_mu) {
  static auto* errors = new std::map<Display*, Seen>;  // lives to the end: threads may still ask
  return *errors;
}

int OnXError(Display* display, XErrorEvent* event) {
  MutexLock lock(g_errors_mu);
  Seen& seen = Errors()[display];
  ++seen.count;
  seen.last = event->error_code;
  return 0;
}

// Xlib's own prints and may end the process; each connection's exit handler decides.
int OnXIoError(Display*) { return 0; }

}  // namespace

void UseXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
  });
}

namespace {

// One opening at a time; the exit handler below waits for one under way, at most kExitWait.
// A flag under a plain mutex rather than a timed mutex held across the opening: a timed lock
// is one the thread sanitizer cannot follow.
Mutex g_opening_mu;
CondVar g_opening_done;
bool g_opening GUARDED_BY(g_opening_mu) = false;
// The display being opened (written only before the exit began).
std::string g_opening_name GUARDED_BY(g_opening_mu);
bool g_exiting GUARDED_BY(g_opening_mu) = false;
// The displays whose server took a connection without answering since it last answered one.
std::set<std::string> g_silent GUARDED_BY(g_opening_mu);
std::atomic<bool> g_exit_handler{false};
constexpr auto kExitWait = std::chrono::seconds(30);
constexpr auto kExitLook = std::chrono::seconds(2);

// libXau frees its file name buffer in an exit handler of its own, while a window's
// presenter thread may still be connecting. This one runs first (it is registered after
// libXau's, before the first opening): it waits for a connection being made and lets none be
// made after it. An opening starts only on a server that answered just before; a busy one
// (many programs connecting at once, under a sanitizer) may take many seconds, and is waited
// for while it still answers, up to kExitWait. One that no longer answers has frozen since,
// and the opening waits for its reply, past its use of libXau's buffer: the exit goes on.
void StopOpening() {
  std::string name;
  {
    MutexLock lock(g_opening_mu);
    g_exiting = true;
    if (!g_opening) return;
    name = g_opening_name;  // no other opening starts from now on
  }
  const auto now = std::chrono::steady_clock::now();
  WaitWhileServerAnswers(
      name,
      [](std::chrono::steady_clock::time_point until) {
        MutexLock lock(g_opening_mu);
        while (g_opening && g_opening_done.WaitUntil(g_opening_mu, until)) {
        }
        return !g_opening;
      },
      now + kExitLook, now + kExitWait);
}

}  // namespace

Display* OpenXDisplay(const char* name, bool* silent) {
  UseXErrorHandler();
  if (silent) *silent = false;
  if (!name) return nullptr;
  {
    MutexLock lock(g_opening_mu);
    while (g_opening && !g_exiting) g_opening_done.Wait(g_opening_mu);
    if (g_exiting) return nullptr;
    g_opening = true;
    g_opening_name = name;
    // libXau registers its exit handler at its first use; ours must come after it (exit
    // handlers run last first), and before the first opening, which a program may exit
    // during.
    if (!g_exit_handler) {
      XauFileName();
      g_exit_handler = std::atexit(StopOpening) == 0;
    }
  }
  // XOpenDisplay waits for the server's answer without a time limit: a server that does not
  // answer in time (frozen, hung) counts as none.
  bool taken = false;
  Display* display = DisplayAnswers(name, nullptr, &taken) ? XOpenDisplay(name) : nullptr;
  if (silent) *silent = taken;
  if (display) {
    // The extension libraries keep process-wide lists of the connections they know, and add a
    // connection at its first query; two threads adding theirs at once can corrupt a list.
    // Every extension the platform uses knows the connection before anyone else gets it.
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    XFixesQueryExtension(display, &event_base, &error_base);
    XShapeQueryExtension(display, &event_base, &error_base);
    XShmQueryExtension(display);
    XRRQueryExtension(display, &event_base, &error_base);
    XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  }
  MutexLock lock(g_opening_mu);
  if (taken) g_silent.insert(name);
  if (display) g_silent.erase(name);
  g_opening = false;
  g_opening_done.NotifyAll();
  return display;
}

bool WaitWhileServerAnswers(
    const std::string& name,
    const std::function<bool(std::chrono::steady_clock::time_point)>& done_by,
    std::chrono::steady_clock::time_point first, std::chrono::steady_clock::time_point last) {
  if (done_by(std::min(first, last))) return true;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= last || !DisplayAnswers(name)) return false;
    if (done_by(std::min(last, std::chrono::steady_clock::now() + kExitLook))) return true;
  }
}

bool ServerWasSilent(const std::string& name) {
  MutexLock lock(g_opening_mu);
  return g_silent.count(name) > 0;
}

unsigned long XErrorCount(Display* display) {
  MutexLock lock(g_errors_mu);
  auto it = Errors().find(display);
  return it == Errors().end() ? 0 : it->second.count;
}

int LastXError(Display* display) {
  MutexLock lock(g_errors_mu);
  auto it = Errors().find(display);
  return it == Errors().end() ? 0 : it->second.last;
}

void ForgetXErrors(Display* display) {
  MutexLock lock(g_errors_mu);
  Errors().erase(display);
}

}  // namespace internal
}  // namespace platform
