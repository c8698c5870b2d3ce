#pragma once
// The programs of the update step, started below the tray folder by their fixed names.
#include <string>

namespace gantrel {
namespace trayupdate {

extern const char kNudgeboxProgram[];  // "Nudgebox.exe"
extern const char kVerscoutProgram[];  // "Verscout.exe"
extern const char kUpdaterProgram[];   // "upgrade\\Renewo_new.exe"

// Run and wait, in the tray folder. The prompt runs there so that its deletion of
// "upgrade.json" (relative to its current folder) reaches the file it has read.
// False when the program could not be started or waited for; `accepted` is then unchanged.
bool RunNudgebox(const std::string& tray_folder, bool enforced, int* accepted);
bool RunVerscout(const std::string& tray_folder, int* accepted);
// Starts the update client with no arguments in the tray folder, without waiting.
bool StartUpdater(const std::string& tray_folder);

}  // namespace trayupdate
}  // namespace gantrel
