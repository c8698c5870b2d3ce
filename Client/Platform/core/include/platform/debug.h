#pragma once
// OutputDebugString and GUIDs.
#include <functional>
#include <string>

namespace platform {

// Goes to the sink if set, else to stderr when VANTREL_DEBUG_OUTPUT is set, else nowhere.
void OutputDebugString(const std::string& text);
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

// A warning for whoever runs the program (a skin naming what no control reads): besides the
// debugger's output, it goes into the program's log when the program has given one, and to
// the standard error stream, its terminal, unless that log shows its warnings there itself.
void ReportWarning(const std::string& text);
// The program's own log for warnings; `log_reaches_terminal` when it writes them to the
// standard error stream too. An empty `log` goes back to the standard error stream alone.
void SetWarningLog(std::function<void(const std::string&)> log, bool log_reaches_terminal);

// A random (version 4) GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string NewGuidString();

}  // namespace platform
