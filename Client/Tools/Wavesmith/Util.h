#pragma once
// Routines the audio edit tool shares: the scrambled ".tcr"/".tip" sound format, starting and
// ending programs, registering the waveform control, help, file sizes and input checks.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/window.h"

namespace wavesmith {

// The program's folder (tools/Wavesmith, holding the control and "Wavesmith.ini") and the
// base folder (tools/, holding "Temp/" and "Help/"). Both from the program's own path unless
// set (tests); no trailing '/'.
struct AppFolders {
  std::string program;
  std::string base;
};
const AppFolders& Folders();
void SetFolders(const AppFolders& folders);

// The scrambling key: [Tcr] Key in "Wavesmith.ini" beside the program (decimal or 0x hex),
// else kDefaultTcrKey.
constexpr uint32_t kDefaultTcrKey = 0x5A3C96E1u;
uint32_t TcrKey();

// Combines the whole stream, from position 0, in place with the key: each 8-byte block with
// the key's little-endian bytes twice, a short last block with the pattern's first bytes.
// Applying it twice restores the stream.
void ScrambleTcrStream(std::iostream& stream, uint32_t key);
void ScrambleTcrStream(std::iostream& stream);
// Reads `source` whole, scrambles it, replaces `target`. File errors come back as false with
// `error` saying which.
bool ScrambleTcrFile(const std::string& source, const std::string& target,
                     std::string* error = nullptr);

// Starts `program` hidden with a command-line tail and waits for its end, keeping this
// thread's windows served meanwhile; gives up waiting when the application ends (WM_QUIT).
// The exit code, or -1 when it could not be started or the wait was given up.
int RunHiddenAndWait(const std::string& program, const std::string& parameters);

// Registers "SonaX2.ocx" of the program folder through "regsvr32 /s": true when the library
// loads, exports DllRegisterServer and regsvr32 succeeds.
bool RegisterWaveControl();

// Ends the user's processes with that executable name; how many ended.
int KillProcessesByName(const std::string& name);

// The help file's address for a topic (empty: the file itself).
std::string HelpAddress(const std::string& topic);
constexpr char kHelpWindowTitle[] = "Lumora互动英语教师版 帮助中心";
// Closes a help viewer already open and opens the help at `topic`.
void ShowHelp(const std::string& topic, platform::HWND owner);

// Size in bytes of a file or folder entry, -1 when there is none.
int64_t FileSizeOf(const std::string& path);
// Creates or truncates the file; false when it cannot.
bool CreateEmptyFile(const std::u16string& path);

// A whole number of seconds from 0 to 60, digits only.
bool IsSilenceSeconds(const std::string& text);

}  // namespace wavesmith
