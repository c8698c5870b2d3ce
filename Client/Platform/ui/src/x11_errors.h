#pragma once
// The process's one X error handler. Xlib keeps a single handler for every connection of the
// process, so the presenter, the screen connection and the key injector share this one
// instead of each putting in its own (the later would silence the earlier's checks). No X
// error ends the program: a window gone on the server side, a refused focus, a key map
// change another program made first are counted per connection for the caller to look at.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>

namespace platform {
namespace internal {

// Installs the handlers once (errors above; an I/O error is left to each connection's exit
// handler, XSetIOErrorExitHandler); every later call does nothing.
void UseXErrorHandler();

// XOpenDisplay with the handlers in place, once the server has answered in time
// (DisplayAnswers); null without such an answer, and once the process exits, with `silent`
// set as DisplayAnswers sets it. Connections are opened one at a time: libXau, which
// XOpenDisplay asks for the authority file's name, keeps that name in one static buffer that
// it frees and allocates again on every call.
Display* OpenXDisplay(const char* name, bool* silent = nullptr);
// A server at `name` took a connection of OpenXDisplay without answering it, and none has
// been opened there since: it was there, stalled, whether or not it is there still.
bool ServerWasSilent(const std::string& name);

// For a stop that would take a connection from under a call still waiting on the server at
// `name`: `done_by(t)` waits for that call until `t` and tells whether it ended. It is given
// until `first`, then on while the server still answers (a server busy with many clients
// answers late but answers), up to `last`. False when the call is still under way: the server
// stopped answering (frozen, hung) or the bound passed, and the caller takes the connection.
// A connection taken mid-call fails in Xlib's I/O-error path, whose lock juggling a thread
// sanitizer stops to report, for tens of seconds on a loaded machine: so never while the
// server answers.
bool WaitWhileServerAnswers(
    const std::string& name,
    const std::function<bool(std::chrono::steady_clock::time_point)>& done_by,
    std::chrono::steady_clock::time_point first, std::chrono::steady_clock::time_point last);

// The errors seen so far on `display`, and the code of its last one (0 for none): a caller
// compares the count before and after a request it has synced.
unsigned long XErrorCount(Display* display);
int LastXError(Display* display);
// Forgets `display` (before it is closed: a later connection may get its address).
void ForgetXErrors(Display* display);

}  // namespace internal
}  // namespace platform
