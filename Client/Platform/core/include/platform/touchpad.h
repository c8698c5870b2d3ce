#pragma once
// The touch pad in place of the maker's SynCom interface: find the pad, read its sensor
// bounds, wait for new data (or a wake), read its packets (position, pressure, finger) and
// hold it for this program alone (the system pointer stops following the finger).
//
// Backends, chosen by VANTREL_TOUCHPAD: unset, the first evdev device with ABS_X, ABS_Y and
// BTN_TOOL_FINGER (reading it needs the "input" group); "none", no pad; otherwise the path
// of a packet script that a fake pad replays:
//   bounds <xlo> <xhi> <ylo> <yhi>     (optional; 0 for a bound the pad does not report)
//   <x> <y> <z> <finger 0|1>           (one packet)
//   wait                               (ends one notification's packets)
//   await <path>                       (the same, the next ones held until the file exists)
// Each Wait answers the next group of packets; after the last one it waits for the wake.
// The fake records what happens to it (FakeTouchPadLog).
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct TouchPadBounds {
  int xlo = 0, xhi = 0, ylo = 0, yhi = 0;  // 0: not reported
};

struct TouchPacket {
  int x = 0, y = 0, z = 0;
  bool finger = false;  // a finger touches the pad
};

// Wakes a waiting TouchPad::Wait from another thread (an eventfd; manual reset).
class TouchPadWake {
 public:
  TouchPadWake();
  ~TouchPadWake();
  TouchPadWake(const TouchPadWake&) = delete;
  TouchPadWake& operator=(const TouchPadWake&) = delete;
  void Set();
  void Reset();
  bool IsSet() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class TouchPad {
 public:
  virtual ~TouchPad() = default;
  // The pad of the backend VANTREL_TOUCHPAD names; nullptr when there is none.
  static std::unique_ptr<TouchPad> Open();

  virtual TouchPadBounds Bounds() = 0;
  virtual bool Acquire() = 0;  // EVIOCGRAB
  virtual bool Release() = 0;
  enum class WaitResult { kData, kWoken, kFailed };
  // Blocks until the pad has new packets or `wake` is set.
  virtual WaitResult Wait(const TouchPadWake& wake) = 0;
  // The next packet of the data at hand; false when none is left.
  virtual bool NextPacket(TouchPacket* packet) = 0;
};

// The fake pads' record in this process, oldest first: "open", "acquire", "release",
// "packet x y z finger", "idle" (waiting after the last group), "close".
std::vector<std::string> FakeTouchPadLog();
void ClearFakeTouchPadLog();

}  // namespace platform
