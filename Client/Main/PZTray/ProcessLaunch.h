#pragma once
// The programs the tray starts: their files, argument vectors and current folders, and
// whether the tray waits for them. Arguments are passed as a vector (never through a shell
// or a joined command line), so a quote inside the start argument stays a character.
#include <cstdint>
#include <string>
#include <vector>

namespace gantrel {

// Program files, named as the suite names them; the platform maps them to its files.
extern const char kMsgCenterProgram[];  // "tools\\PZmcServer.exe"
extern const char kPZdumProgram[];      // "tools\\PZdum.exe"
extern const char kPagegrabProgram[];   // "tools\\Pagegrab.exe"
extern const char kBrowserProgram[];    // "nw.exe"
extern const char kUpdaterProgram[];    // "upgrade\\Renewo_new.exe"
extern const char kVerscoutProgram[];   // "Verscout.exe"
extern const char kNudgeboxProgram[];   // "Nudgebox.exe"

struct LaunchSpec {
  std::string program;            // full path below the tray folder
  std::vector<std::string> args;  // argv[1..]
};

// The start argument kept by start-up (empty: none).
std::string& StartArgument();

LaunchSpec MsgCenterCommandLine();
LaunchSpec PZdumCommandLine();
LaunchSpec FrontEndCommandLine(const std::string& start_argument);
LaunchSpec BookProgramCommandLine();
LaunchSpec UpdaterCommandLine();
LaunchSpec PagegrabCommandLine();
LaunchSpec VerscoutCommandLine();
LaunchSpec NudgeboxCommandLine(bool enforced);

// Starts in the tray folder without waiting; true when the process was created.
bool LaunchProcess(const LaunchSpec& spec);

bool StartMsgCenterServer();
bool StartPZdum();
// PZdum first (its result ignored), then the front end or the book program, which the tray
// keeps until its end.
bool StartFrontEnd();
bool StartBookProgram();
bool StartUpdater();

// Runs the page capture in the tray's current folder and waits for it, at most
// Timings().pagegrab_wait_ms; a capture that does not end by then is ended. True when it
// ran and ended by itself; a failure it ends with is only logged.
bool RunPagegrab();
// Run and wait; `accepted` becomes 1 for exit code 0, else 0; false when not started.
bool RunVerscout(int* accepted);
bool RunNudgebox(bool enforced, int* accepted);

bool IsProcessRunning(const std::string& program_file_name);

// At the tray's end after its exit sequence: the front ends and book programs it started that
// still run get Timings().started_end_wait_ms to end on "exit", then SIGTERM, their orderly
// stop, and as long again before SIGKILL. One that registered at the hub only after "exit"
// went out never heard it and would run on.
void EndStartedPrograms();

}  // namespace gantrel
