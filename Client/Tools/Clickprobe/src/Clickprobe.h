#pragma once
// Clickprobe: finds which kind of answer-device receiver is attached and records it in
// "votedevice.flag" in the current folder for the program that started it.
#include <string>

namespace clickprobe {

// The flag file's content: {"device":"<kind>"}, without a line end.
struct VoteDeviceFlag {
  const char* device;  // "tesmar", "ovn" or "tianbo"
  std::string Text() const;
};

enum ClickprobeExitCode {
  kReceiverFound = 0,  // and the flag file holds its kind
  kNoReceiver = 1,     // or the flag file could not be written
};

// The text of a HID-to-UART library status, "Unknown status" for one it does not define.
const char* HidUartStatusText(int status);

// The whole detection; its only traces are debugger messages. Returns the exit code.
ClickprobeExitCode RunClickprobe();

}  // namespace clickprobe
