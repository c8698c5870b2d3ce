#pragma once
// Start-up steps that belong to the tray itself: the edition tag, the search path and the
// files it removes when it ends.
#include <string>

namespace gantrel {

// "pz", or "pz_" and the edition part of the installer name in "platform.ini" of `folder`.
std::string LoadEditionTag(const std::string& folder);

// The edition tag of this run; set by start-up before anything reads it.
std::string& EditionTag();

// The PATH prefix for `folder`: its "dll" folder, then the folder itself.
std::string EnvironmentPathPrefix(const std::string& folder);
// Puts the prefix in front of PATH unless PATH already begins with it.
bool SetEnvironmentPath();

// The presence flag files beside the tray.
extern const char kEbFlagFile[];    // "klbrun.flag"
extern const char kMainFlagFile[];  // "pzrun.flag"
bool CreateFlagFile(const std::string& path);
void DeleteFileQuietly(const std::string& path);

// At start, once this tray holds the single-instance lock, a presence flag in `folder` was left
// by a tray that ended without its exit (killed, crashed): no peer stands behind it until the
// hub's list writes it again, so it goes. Only what a tray makes, an empty regular file, is
// removed; anything else at the name is left as it is.
void DeleteLeftPresenceFlags(const std::string& folder);

// Deletes "klbrun.flag", "pzrun.flag", "security.cr" and "uli.dat"; missing files are fine.
void DeleteRunFlags();

}  // namespace gantrel
