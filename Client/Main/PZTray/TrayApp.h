#pragma once
// The tray's start-up, its exit sequence and its end.
#include <functional>
#include <string>

namespace gantrel {

// The program: 0 on a normal end (and for a second instance), -1 when the search path or
// the message center failed.
int GantrelMain(int argc, char** argv);

// The installed version read at start (empty when it could not be read).
std::string& InstalledVersion();

// 0 when the tray's connection is open; -1 when the message center cannot be reached (its
// port does not answer in time, or answers for another user) or the tray is asked to end
// meanwhile. The hub runs when this user's program listens on the port; otherwise the tray
// starts it.
int StartMsgCenter();

// The exit sequence before the tray window goes: quit records, "exit" to all, the run
// files, the connection, the first-run thread.
// Runs once per process: a second caller (another road to the end) waits for the first.
void DoEventBeforeExit();
void MonitorAppEntryQuit();

// Runs `step`, a start-up step that must not follow the exit, unless the tray is exiting; a
// step under way keeps the exit sequence waiting until it is done. False when it did not run.
bool RunUnlessExiting(const std::function<void()>& step);

// Ends the tray from any thread at any moment: the exiting flag, the exit sequence, then
// WM_DESTROY to the tray window; before the window exists, start-up ends itself. The
// request "quit" and the stop signals come here.
void RequestExit();

}  // namespace gantrel
