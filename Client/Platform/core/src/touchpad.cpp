// The touch pad: the evdev backend, the scripted fake and the wake both wait on.
#include "platform/touchpad.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/paths.h"

namespace platform {
namespace {

// Turns touch pad input into packets for a caller that waits and then drains: Wait blocks until
// there is data or the wake is set, and NextPacket then yields packets until it returns false.
// TouchPad::Open picks the source, a real input device or a script. The device source carries its
// last values from one packet to the next; the scripted one hands out one group per Wait and notes
// its calls in a process-wide log kept under a mutex. A wake stays set until Reset, so a Wait
// before that returns kWoken even when data is ready.
std::mutex g_log_mu;
std::vector<std::string> g_log;

void Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.push_back(line);
}

// Waits for `fd` (when >= 0) or the wake.
TouchPad::WaitResult WaitFor(int fd, const TouchPadWake& wake) {
  for (;;) {
    pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(fds, fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TouchPad::WaitResult::kFailed;
    if (fds[0].revents) return TouchPad::WaitResult::kWoken;
    // Tested before plain data, since an unplugged device can report an error together with
    // POLLIN; kData would then send the caller to reads that yield nothing.
    if (fd >= 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
      return TouchPad::WaitResult::kFailed;
    if (fd >= 0 && fds[1].revents) return TouchPad::WaitResult::kData;
  }
}

constexpr size_t kMaxScriptBytes = 4u << 20;

class FakePad : public TouchPad {
 public:
  // Each script line is a command or a packet "x y z finger"; "10 20 30 1", "wait", "11 20 30 1"
  // gives two groups, so two Waits return kData. A line that does not parse as four numbers is
  // skipped.
  static std::unique_ptr<TouchPad> Load(const std::string& path) {
    std::string text;
    if (!ReadRegularFile(path, kMaxScriptBytes, &text)) return nullptr;
    auto pad = std::make_unique<FakePad>();
    pad->groups_.emplace_back();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string first;
      if (!(words >> first)) continue;
      if (first == "bounds") {
        words >> pad->bounds_.xlo >> pad->bounds_.xhi >> pad->bounds_.ylo >> pad->bounds_.yhi;
      } else if (first == "wait") {
        pad->groups_.emplace_back();
      } else if (first == "await") {
        pad->groups_.emplace_back();
        // The key is the index of the group just opened: an "await" on the first line holds back
        // group 1, while group 0 stays empty and is handed out first. Reading the rest of the line
        // keeps spaces inside the path.
        std::getline(words >> std::ws, pad->awaits_[pad->groups_.size() - 1]);
      } else {
        TouchPacket p;
        int finger = 0;
        std::istringstream all(line);
        if (all >> p.x >> p.y >> p.z >> finger) {
          p.finger = finger != 0;
          pad->groups_.back().push_back(p);
        }
      }
    }
    // Drops an empty last group, so a script ending in "wait" goes idle without one more kData. A
    // group with an awaited file stays, as its Wait must still hold for that file.
    if (pad->groups_.back().empty() && !pad->awaits_.count(pad->groups_.size() - 1))
      pad->groups_.pop_back();
    Record("open");
    return pad;
  }
  ~FakePad() override { Record("close"); }

  TouchPadBounds Bounds() override { return bounds_; }
  bool Acquire() override {
    Record("acquire");
    return true;
  }
  bool Release() override {
    Record("release");
    return true;
  }
  WaitResult Wait(const TouchPadWake& wake) override {
    if (wake.IsSet()) return WaitResult::kWoken;
    if (next_group_ < groups_.size()) {
      auto await = awaits_.find(next_group_);
      while (await != awaits_.end() && ::access(await->second.c_str(), F_OK) != 0) {
        pollfd woken{wake.fd(), POLLIN, 0};
        // The 20 ms timeout paces the checks for the file, yet a wake ends the pause at once.
        if (::poll(&woken, 1, 20) > 0) return WaitResult::kWoken;
      }
      // Replaces the current group, so packets not yet taken from the previous one are lost.
      current_ = groups_[next_group_++];
      at_ = 0;
      return WaitResult::kData;
    }
    Record("idle");
    return WaitFor(-1, wake);
  }
  bool NextPacket(TouchPacket* packet) override {
    if (at_ >= current_.size()) return false;
    *packet = current_[at_++];
    Record("packet " + std::to_string(packet->x) + " " + std::to_string(packet->y) + " " +
           std::to_string(packet->z) + " " + (packet->finger ? "1" : "0"));
    return true;
  }

 private:
  TouchPadBounds bounds_;
  std::vector<std::vector<TouchPacket>> groups_;
  std::map<size_t, std::string> awaits_;  // a group held back until its file exists
  std::vector<TouchPacket> current_;
  size_t next_group_ = 0, at_ = 0;
};

// With 64-bit longs, bit 70 is bit 6 of word 1.
bool HasBit(const unsigned long* bits, int bit) {
  const int per = static_cast<int>(8 * sizeof(unsigned long));
  return (bits[bit / per] >> (bit % per)) & 1UL;
}

class EvdevPad : public TouchPad {
 public:
  static std::unique_ptr<TouchPad> Find() {
    for (int i = 0; i < 64; ++i) {
      std::string path = "/dev/input/event" + std::to_string(i);
      // NextPacket relies on O_NONBLOCK: its read must fail, not stall, once the queue is empty.
      int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      unsigned long abs_bits[(ABS_MAX + 64) / 64] = {0}, key_bits[(KEY_MAX + 64) / 64] = {0};
      bool pad = ::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs_bits), abs_bits) >= 0 &&
                 ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof key_bits), key_bits) >= 0 &&
                 HasBit(abs_bits, ABS_X) && HasBit(abs_bits, ABS_Y) &&
                 HasBit(key_bits, BTN_TOOL_FINGER);
      // The new object owns the descriptor from here and closes it in its destructor.
      if (pad) return std::unique_ptr<TouchPad>(new EvdevPad(fd));
      ::close(fd);
    }
    return nullptr;
  }
  ~EvdevPad() override {
    Release();
    ::close(fd_);
  }

  TouchPadBounds Bounds() override {
    TouchPadBounds b;
    input_absinfo info{};
    // An axis whose query fails keeps the default bounds.
    if (::ioctl(fd_, EVIOCGABS(ABS_X), &info) >= 0) b.xlo = info.minimum, b.xhi = info.maximum;
    if (::ioctl(fd_, EVIOCGABS(ABS_Y), &info) >= 0) b.ylo = info.minimum, b.yhi = info.maximum;
    return b;
  }
  bool Acquire() override {
    if (grabbed_) return true;
    // While grabbed, the kernel sends the device's events to this descriptor alone. A failed grab
    // leaves grabbed_ false, so a later call tries again.
    grabbed_ = ::ioctl(fd_, EVIOCGRAB, 1) == 0;
    return grabbed_;
  }
  bool Release() override {
    if (!grabbed_) return true;
    grabbed_ = false;
    return ::ioctl(fd_, EVIOCGRAB, 0) == 0;
  }
  WaitResult Wait(const TouchPadWake& wake) override { return WaitFor(fd_, wake); }
  // Events up to a SYN_REPORT make one packet; the values not in it stay as they were.
  bool NextPacket(TouchPacket* packet) override {
    input_event e;
    // If the queue runs dry before SYN_REPORT, the values read so far stay in state_ and the next
    // call completes the packet.
    for (;;) {
      ssize_t n = ::read(fd_, &e, sizeof e);
      if (n != static_cast<ssize_t>(sizeof e)) return false;  // nothing more at hand
      if (e.type == EV_ABS && e.code == ABS_X) state_.x = e.value;
      if (e.type == EV_ABS && e.code == ABS_Y) state_.y = e.value;
      if (e.type == EV_ABS && e.code == ABS_PRESSURE) state_.z = e.value;
      if (e.type == EV_KEY && e.code == BTN_TOUCH) state_.finger = e.value != 0;
      if (e.type == EV_SYN && e.code == SYN_REPORT) {
        *packet = state_;
        return true;
      }
    }
  }

 private:
  explicit EvdevPad(int fd) : fd_(fd) {}
  int fd_;
  bool grabbed_ = false;
  TouchPacket state_;
};

}  // namespace

TouchPadWake::TouchPadWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
TouchPadWake::~TouchPadWake() {
  if (fd_ >= 0) ::close(fd_);
}
void TouchPadWake::Set() {
  uint64_t one = 1;
  if (::write(fd_, &one, sizeof one) < 0) {
    // Already at its limit: it is set.
  }
}
void TouchPadWake::Reset() {
  uint64_t value;
  // One read takes the whole count and zeroes it: after three Sets the first read returns 3 and
  // the next fails, which ends the loop.
  while (::read(fd_, &value, sizeof value) > 0) {
  }
}
bool TouchPadWake::IsSet() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::unique_ptr<TouchPad> TouchPad::Open() {
  const char* choice = std::getenv("VANTREL_TOUCHPAD");
  // Unset means a real device; "none" or an empty value means no pad, and anything else is the
  // path of a script.
  if (!choice) return EvdevPad::Find();
  if (std::strcmp(choice, "none") == 0 || !*choice) return nullptr;
  return FakePad::Load(choice);
}

std::vector<std::string> FakeTouchPadLog() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  return g_log;
}

void ClearFakeTouchPadLog() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.clear();
}

}  // namespace platform
