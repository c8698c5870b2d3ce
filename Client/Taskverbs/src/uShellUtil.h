#pragma once
// Processes and the shell, through the platform layer: argument vectors, never a command
// text handed to a shell unless running that text is the job, and bounded waits.
#include <cstdint>
#include <string>

namespace taskverbs {

// How long a routine waits for a process it ended or started before giving up on it.
constexpr uint32_t kProcessEndWaitMs = 5000;
constexpr uint32_t kConsoleCommandWaitMs = 10 * 60 * 1000;

// Ends every process of the user (never this one) whose program name equals the file-name
// part of Name, letter case ignored, waiting up to kProcessEndWaitMs for each. The result
// of the last attempt; false when none matched.
bool KillProcessByName(const std::u16string& Name);
// Process id of the first such process; 0 when none.
int FindProcessByName(const std::u16string& Name);

// Runs Command through the system shell (/bin/sh -c, in place of "cmd.exe /C") in WorkDir,
// standard output and error together into Output (which starts empty). Waits up to
// `timeout_ms`, then ends the command and keeps what it wrote. Output stays empty when the
// shell cannot be started.
void RunConsoleCommand(const std::u16string& Command, const std::u16string& WorkDir,
                       std::u16string& Output, uint32_t timeout_ms = kConsoleCommandWaitMs);

// Opens File with Params through the shell's "open"; when that fails, starts File with
// Params as its command-line tail. False when File is blank or does not exist.
bool ShellOpenFile(const std::u16string& File, const std::u16string& Params, int ShowCmd);
std::u16string GetIEPath();
// Opens Url in the browser: IE's path when it exists, else the system's default opener.
void OpenUrlInIE(const std::u16string& Url);
bool IsWow64();

}  // namespace taskverbs
