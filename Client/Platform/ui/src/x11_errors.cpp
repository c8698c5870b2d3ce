#include "x11_errors.h"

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
