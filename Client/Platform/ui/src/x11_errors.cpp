#include "x11_errors.h"

#include <cstdlib>
#include <map>
#include <mutex>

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

Mutex g_opening;
bool g_exiting GUARDED_BY(g_opening) = false;
bool g_exit_handler GUARDED_BY(g_opening) = false;

// libXau frees its file name buffer in an exit handler of its own, while a window's
// presenter thread may still be connecting. This one runs first (it is registered after the
// first connection, which registers libXau's): it waits for a connection being made and lets
// none be made after it.
void StopOpening() {
  MutexLock lock(g_opening);
  g_exiting = true;
}

}  // namespace

Display* OpenXDisplay(const char* name) {
  UseXErrorHandler();
  MutexLock lock(g_opening);
  if (g_exiting) return nullptr;
  Display* display = XOpenDisplay(name);
  if (display && !g_exit_handler) g_exit_handler = std::atexit(StopOpening) == 0;
  return display;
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
