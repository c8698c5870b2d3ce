#pragma once
// OutputDebugString and GUIDs.
#include <functional>
#include <string>

namespace platform {

// Goes to the sink if set, else to stderr when VANTREL_DEBUG_OUTPUT is set, else nowhere.
void OutputDebugString(const std::string& text);
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

// A random (version 4) GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string NewGuidString();

}  // namespace platform
