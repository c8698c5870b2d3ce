// The HID device type, the choice of backend and the fake backend.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "hid_internal.h"
#include "platform/paths.h"
#include "socket_address.h"

namespace platform {
namespace {

// Gives callers one way to list, open and talk to HID devices, whether these are hidraw nodes,
// Unix sockets or fakes inside the process. Listing takes live fakes first, then the file named by
// the environment, and only then the hidraw backend. Opening turns a listed path into a
// descriptor, which one device type reads with poll and an eventfd so that another thread can
// cancel. Fakes in the process share a locked registry, while fakes for another process listen on
// a socket whose path is passed on in the devices file. A fake device holds the far end of the
// socket pair or connection.
constexpr char kFakePrefix[] = "fake-hid:";
constexpr size_t kMaxReport = 4096;  // the kernel's HID_MAX_BUFFER_SIZE
constexpr size_t kMaxDevicesFile = 64 * 1024;

// Owns the descriptor it is given and closes it when destroyed. Read is meant to wait on one
// thread while CancelRead comes from another, so the cancel flag is atomic and an eventfd wakes
// the poll.
class FdHidDevice : public HidDevice {
 public:
  FdHidDevice(int fd, bool prefix_id)
      : fd_(fd), cancel_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), prefix_id_(prefix_id) {
    struct stat st;
    // Write needs to know this: send() works on sockets alone, and plain write() cannot be told to
    // suppress SIGPIPE.
    is_socket_ = fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  }
  ~FdHidDevice() override {
    ::close(fd_);
    if (cancel_fd_ >= 0) ::close(cancel_fd_);
  }

  // Returns the number of bytes stored, 0 once cancelled, or -1 when the device failed or went
  // away. A report longer than `size` is cut, and its rest is not kept for the next call.
  int Read(uint8_t* data, size_t size) override {
    // Without an eventfd a waiting read could not be cancelled, so it is refused at once. Write
    // still works.
    if (cancel_fd_ < 0) return -1;
    for (;;) {
      if (cancelled_.load()) return 0;
      pollfd fds[2] = {{cancel_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[0].revents != 0 || cancelled_.load()) return 0;
      // Data is checked before hang-up because poll can report both together: reports queued
      // before an unplug are still delivered.
      if (fds[1].revents & POLLIN) break;
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
    }
    uint8_t buffer[kMaxReport + 1];
    // hidraw gives reports of a device without report ids bare, while callers get an id byte
    // first. An 8-byte report is read in at offset 1 and returned as 9 bytes, the first of them 0.
    size_t offset = prefix_id_ ? 1 : 0;
    ssize_t got;
    do {
      got = ::read(fd_, buffer + offset, kMaxReport);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return -1;  // end of stream: the device went away
    buffer[0] = prefix_id_ ? 0 : buffer[0];
    size_t total = std::min(static_cast<size_t>(got) + offset, size);
    std::memcpy(data, buffer, total);
    return static_cast<int>(total);
  }

  // Cancelling is final. The flag is never cleared and the eventfd never drained, so a Read
  // already waiting and each later one return 0.
  void CancelRead() override {
    cancelled_.store(true);
    uint64_t one = 1;
    if (cancel_fd_ >= 0) (void)!::write(cancel_fd_, &one, sizeof one);
  }

  // One call carries one report, so a short count is a failure and the rest is not sent after it.
  // The first byte is the report id, 0 when the device uses none, which is also what hidraw
  // expects; nothing is added here.
  bool Write(const uint8_t* data, size_t size) override {
    ssize_t put;
    do {
      // A stand-in that stops reading fails the write rather than stalling the writer; the
      // kernel bounds a hidraw write by its own time-out.
      put = is_socket_ ? ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : ::write(fd_, data, size);
    } while (put < 0 && errno == EINTR);
    return put >= 0 && static_cast<size_t>(put) == size;
  }

 private:
  int fd_;
  int cancel_fd_;
  bool prefix_id_;
  bool is_socket_ = false;
  std::atomic<bool> cancelled_{false};
};

// The in-process fakes. A device stays listed while its test end lives and is plugged in.
struct FakeRegistry {
  std::mutex lock;
  std::vector<std::weak_ptr<FakeHidDevice>> devices;
  int next_id = 0;
};

FakeRegistry& Fakes() {
  static FakeRegistry registry;
  return registry;
}

// Drops expired entries and returns owning pointers, so a fake cannot vanish while a caller walks
// the list. The registry lock is released before callers take a device's own lock; the two are not
// held together.
std::vector<std::shared_ptr<FakeHidDevice>> LiveFakes() {
  FakeRegistry& registry = Fakes();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::vector<std::shared_ptr<FakeHidDevice>> live;
  auto& list = registry.devices;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const std::weak_ptr<FakeHidDevice>& d) { return d.expired(); }),
             list.end());
  for (auto& weak : list) {
    if (auto device = weak.lock()) live.push_back(device);
  }
  return live;
}

// True only for exactly eight fields, the count that ReadDevicesFile indexes into.
bool SplitTabs(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields->push_back(field);
  return fields->size() == 8;
}

// Accepts a whole string from 0 to `max`. In base 16 with max 0xFFFF, "00ff" gives 255, while
// "10000" (65536), "12g" and "-1" are refused. `*out` is written only on success.
bool ParseNumber(const std::string& text, int base, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno, and does not clear it on success.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value < 0 || value > max) return false;
  *out = value;
  return true;
}

// The devices a parent process described; malformed lines are skipped.
std::vector<HidDeviceInfo> ReadDevicesFile(const std::string& file, size_t limit) {
  std::vector<HidDeviceInfo> devices;
  std::string contents;
  if (!ReadRegularFile(file, kMaxDevicesFile, &contents)) return devices;
  std::istringstream lines(contents);
  std::string line;
  std::vector<std::string> f;
  // The limit counts devices accepted, so comments and malformed lines do not use it up.
  while (devices.size() < limit && std::getline(lines, line)) {
    if (line.empty() || line[0] == '#' || !SplitTabs(line, &f)) continue;
    long vendor, product, version, input, output;
    if (!ParseNumber(f[1], 16, 0xFFFF, &vendor) || !ParseNumber(f[2], 16, 0xFFFF, &product) ||
        !ParseNumber(f[3], 16, 0xFFFF, &version) || !ParseNumber(f[4], 10, kMaxReport, &input) ||
        !ParseNumber(f[5], 10, kMaxReport, &output)) {
      continue;
    }
    HidDeviceInfo info;
    info.path = f[0];
    info.vendor_id = static_cast<uint16_t>(vendor);
    info.product_id = static_cast<uint16_t>(product);
    info.version = static_cast<uint16_t>(version);
    info.input_report_length = static_cast<int>(input);
    info.output_report_length = static_cast<int>(output);
    info.serial = f[6];
    info.product = f[7];
    devices.push_back(info);
  }
  return devices;
}

// A variable set to nothing counts as not set.
const char* DevicesFile() {
  const char* file = std::getenv("VANTREL_HID_DEVICES");
  return file && *file ? file : nullptr;
}

}  // namespace

// The lock guards both fields. `test_fd` is -1 until the device is opened and again after Unplug.
struct FakeHidDevice::State {
  mutable std::mutex lock;
  int test_fd = -1;
  bool plugged = true;
};

namespace hid_internal {

std::unique_ptr<HidDevice> MakeFdDevice(int fd, bool prefix_id) {
  return std::make_unique<FdHidDevice>(fd, prefix_id);
}

// Connects when the path is a socket and opens it for reading and writing otherwise. The caller
// owns the descriptor; -1 means failure. SOCK_SEQPACKET keeps message boundaries, so one read
// yields one report as on hidraw.
int OpenNode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISSOCK(st.st_mode)) return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  const internal::SocketAddress address(path);
  if (!address.ok()) {
    std::fprintf(stderr, "HID device %s\n", address.error().c_str());
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address.get(), address.size()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace hid_internal

std::vector<HidDeviceInfo> EnumerateHidDevices(size_t limit) {
  auto fakes = LiveFakes();
  // One live fake is enough to hide the other sources, even when it is unplugged. A test that
  // unplugs its only fake therefore gets an empty list, not the machine's real devices.
  if (!fakes.empty()) {
    std::vector<HidDeviceInfo> devices;
    for (auto& fake : fakes) {
      if (devices.size() < limit && fake->Plugged()) devices.push_back(fake->Info());
    }
    return devices;
  }
  if (const char* file = DevicesFile()) return ReadDevicesFile(file, limit);
  return EnumerateHidrawDevices("/sys", "/dev", limit);
}

// Null on failure. The path alone picks the device; `numbered_reports` matters only for nodes and
// sockets, where it decides whether Read adds an id byte.
std::unique_ptr<HidDevice> OpenHidDevice(const HidDeviceInfo& info) {
  if (info.path.compare(0, sizeof kFakePrefix - 1, kFakePrefix) == 0) {
    for (auto& fake : LiveFakes()) {
      if (fake->info_.path != info.path) continue;
      std::lock_guard<std::mutex> guard(fake->state_->lock);
      int fds[2];
      if (!fake->state_->plugged ||
          ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return nullptr;
      }
      // Opening a fake again replaces its test end, and closing the old one ends the stream of the
      // device opened before.
      if (fake->state_->test_fd >= 0) ::close(fake->state_->test_fd);
      fake->state_->test_fd = fds[0];
      // No id byte is added: what the test sends is exactly what Read returns, so it must include
      // the id.
      return hid_internal::MakeFdDevice(fds[1], false);
    }
    return nullptr;
  }
  if (!LiveFakes().empty()) return nullptr;  // a test's fakes stand for every device
  int fd = hid_internal::OpenNode(info.path);
  if (fd < 0) return nullptr;
  return hid_internal::MakeFdDevice(fd, !info.numbered_reports);
}

// --- Fake devices ---

FakeHidDevice::FakeHidDevice(HidDeviceInfo info, int test_fd)
    : info_(std::move(info)), state_(std::make_unique<State>()) {
  state_->test_fd = test_fd;
}

FakeHidDevice::~FakeHidDevice() { Unplug(); }

bool FakeHidDevice::Plugged() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->plugged;
}

int FakeHidDevice::TestEnd() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->test_fd;
}

// False until the device has been opened, since only that creates the test end.
bool FakeHidDevice::SendInputReport(const std::vector<uint8_t>& report) {
  int fd = TestEnd();
  if (fd < 0) return false;
  ssize_t put = ::send(fd, report.data(), report.size(), MSG_NOSIGNAL);
  return put >= 0 && static_cast<size_t>(put) == report.size();
}

// Waits up to `timeout_ms` for one report; a negative value waits without limit. `*report` is
// meaningful only when this returns true.
bool FakeHidDevice::ReadOutputReport(std::vector<uint8_t>* report, int timeout_ms) {
  int test_fd = TestEnd();
  if (test_fd < 0) return false;
  pollfd fd = {test_fd, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0 || !(fd.revents & POLLIN)) return false;
  report->resize(kMaxReport);
  // The vector is sized for the largest report first and shrunk to what came. MSG_DONTWAIT keeps
  // the time-out honest if another reader took the report after poll.
  ssize_t got = ::recv(test_fd, report->data(), report->size(), MSG_DONTWAIT);
  if (got <= 0) return false;
  report->resize(static_cast<size_t>(got));
  return true;
}

// May be called more than once, and the destructor calls it too. The opened end then sees end of
// stream, so its Read returns -1, and the device can be neither listed nor opened again.
void FakeHidDevice::Unplug() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->plugged = false;
  if (state_->test_fd >= 0) {
    // Shut down first: a thread of the test may be sending on it.
    ::shutdown(state_->test_fd, SHUT_RDWR);
    ::close(state_->test_fd);
    state_->test_fd = -1;
  }
}

// The caller's shared pointer is what keeps the fake listed. Its path is replaced by "fake-hid:0",
// "fake-hid:1" and so on; numbers are not reused, so an old path cannot match a newer fake.
std::shared_ptr<FakeHidDevice> MakeFakeHidDevice(const HidDeviceInfo& info) {
  FakeRegistry& registry = Fakes();
  std::lock_guard<std::mutex> guard(registry.lock);
  HidDeviceInfo named = info;
  named.path = kFakePrefix + std::to_string(registry.next_id++);
  std::shared_ptr<FakeHidDevice> device(new FakeHidDevice(named, -1));
  registry.devices.push_back(device);
  return device;
}

// On failure `fd_` stays or becomes -1, which makes Accept return null and the destructor leave
// the path alone.
FakeHidListener::FakeHidListener(const std::string& socket_path, HidDeviceInfo info)
    : info_(std::move(info)) {
  info_.path = socket_path;
  const internal::SocketAddress address(socket_path);
  if (!address.ok()) {
    std::fprintf(stderr, "fake HID device cannot listen: %s\n", address.error().c_str());
    return;
  }
  // bind() refuses a name that exists, so one left by an earlier run is removed before it.
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  ::unlink(socket_path.c_str());
  if (::bind(fd_, address.get(), address.size()) != 0 || ::listen(fd_, 4) != 0) {
    std::fprintf(stderr, "fake HID device cannot listen on %s: %s\n", socket_path.c_str(),
                 std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
  }
}

FakeHidListener::~FakeHidListener() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(info_.path.c_str());
}

// Each connection becomes a fake of its own with the listener's info. It is not put in the
// registry, so it does not hide other devices from listing in this process.
std::unique_ptr<FakeHidDevice> FakeHidListener::Accept(int timeout_ms) {
  if (fd_ < 0) return nullptr;
  pollfd fd = {fd_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return nullptr;
  int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return nullptr;
  return std::unique_ptr<FakeHidDevice>(new FakeHidDevice(info_, peer));
}

// Writes the fields in the order ReadDevicesFile takes them, ids in hex and lengths in decimal.
bool WriteFakeHidDevicesFile(const std::string& file, const std::vector<HidDeviceInfo>& devices) {
  std::ofstream out(file, std::ios::trunc);
  for (const auto& d : devices) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x\t%04x\t%04x", d.vendor_id, d.product_id, d.version);
    out << d.path << '\t' << ids << '\t' << d.input_report_length << '\t' << d.output_report_length
        << '\t' << d.serial << '\t' << d.product << '\n';
  }
  // The final flush makes a failed open or a full disk show up in the result.
  return static_cast<bool>(out.flush());
}

}  // namespace platform
