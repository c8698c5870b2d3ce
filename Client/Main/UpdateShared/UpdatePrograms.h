#pragma once
// The programs of the update step, started below the tray folder by their fixed names.
#include <functional>
#include <string>

namespace gantrel {
namespace trayupdate {

extern const char kNudgeboxProgram[];  // "Nudgebox.exe"
extern const char kVerscoutProgram[];  // "Verscout.exe"
extern const char kUpdaterProgram[];   // "upgrade\\Renewo_new.exe"

// True once the caller is ending: a program still waited for is then ended.
using StopAsked = std::function<bool()>;
using ProgramLog = std::function<void(const std::string& line)>;
// A line at a level of the tray's log (ERROR 0 ... DEBUG 3).
using LevelLog = std::function<void(int level, const std::string& text)>;

// Run and wait, in the tray folder. The prompt runs there so that its deletion of
// "upgrade.json" (relative to its current folder) reaches the file it has read.
// False when the program could not be started or waited for; `accepted` is then unchanged.
// Once `stop` holds, the program is asked to end as a stop signal asks it (killed when it
// has not ended within five seconds), what it does is said through `log`, and the result is
// false: no answer was given.
bool RunNudgebox(const std::string& tray_folder, bool enforced, int* accepted,
                 const StopAsked& stop = {}, const ProgramLog& log = {});
// The check's own log is its standard error: with `lines` given, each of its lines goes
// there, at the level the line names ("- <time> INFO: text"), a line without one as a warning,
// so what it says stays in the caller's log and off a person's terminal unless it warns.
bool RunVerscout(const std::string& tray_folder, int* accepted, const StopAsked& stop = {},
                 const ProgramLog& log = {}, const LevelLog& lines = {});
// Starts the update client with no arguments in the tray folder, without waiting.
bool StartUpdater(const std::string& tray_folder);

}  // namespace trayupdate
}  // namespace gantrel
