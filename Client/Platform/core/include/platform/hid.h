#pragma once
// HID devices in place of SetupAPI's HID interface list and HidD_*/HidP_* with ReadFile and
// WriteFile on the device handle.
//
// Two backends, one chosen for the whole process:
// - the fake: devices that tests make in-process (MakeFakeHidDevice) or that a file named by
//   VANTREL_HID_DEVICES describes for child processes. While either is set, no real node is
//   touched.
// - hidraw: the nodes of /sys/class/hidraw in numeric order, opened under /dev.
//
// Report lengths count the report-id byte, as Windows' HIDP_CAPS does, and every input report
// a read delivers starts with its report id: a device without numbered reports gets a 0x00
// in front, so the first data byte is byte 1 on every device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct HidDeviceInfo {
  std::string path;  // what OpenHidDevice opens
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t version = 0;          // the USB device's bcdDevice
  std::string product;           // UTF-8
  std::string serial;            // UTF-8
  int input_report_length = 0;   // bytes with the report-id byte; 0 without input reports
  int output_report_length = 0;  // likewise
  bool numbered_reports = true;  // false: reads arrive without the id byte
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Waits for one input report and copies at most `size` bytes of it, report id first.
  // Returns the bytes copied; 0 once CancelRead has been called; -1 when the device is gone
  // (unplugged) or fails.
  virtual int Read(uint8_t* data, size_t size) = 0;
  // Wakes a Read blocked on another thread; every later Read returns 0 at once. Safe to call
  // from any thread while the device lives.
  virtual void CancelRead() = 0;
  // Sends one output report, report id first. False when the device refuses it.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// The HID devices present, at most `limit`, in the backend's order.
std::vector<HidDeviceInfo> EnumerateHidDevices(size_t limit = 20);
// nullptr when the device cannot be opened.
std::unique_ptr<HidDevice> OpenHidDevice(const HidDeviceInfo& info);

// --- hidraw, with its roots as parameters so tests run it on a fake tree. ---
// "/sys" and "/dev" on a real system. Of the first `limit` nodes in numeric order, those whose
// ids and report descriptor can be read. A node that is a Unix socket (a test's stand-in for
// a device) is connected to instead of opened.
std::vector<HidDeviceInfo> EnumerateHidrawDevices(const std::string& sys_root,
                                                  const std::string& dev_root, size_t limit);
// Input and output report lengths (with the report-id byte) and whether report ids are used,
// from a HID report descriptor. False for a descriptor that breaks the item format.
bool HidReportLengths(const uint8_t* descriptor, size_t size, int* input_length, int* output_length,
                      bool* numbered_reports);

// --- The fake backend. ---
// The test's end of a fake device. An in-process fake makes a new socket pair at each open;
// the test talks to the device opened last.
class FakeHidDevice {
 public:
  ~FakeHidDevice();  // unplugs
  const HidDeviceInfo& Info() const { return info_; }
  bool Plugged() const;
  // Delivers one input report (report id first) to the opened device. False when it is not
  // open (never opened, closed, unplugged).
  bool SendInputReport(const std::vector<uint8_t>& report);
  // The next output report the device was sent, waiting at most `timeout_ms`; false if none.
  bool ReadOutputReport(std::vector<uint8_t>* report, int timeout_ms);
  // The receiver is pulled out: reads of the opened device fail and it is no longer listed.
  void Unplug();

 private:
  friend std::shared_ptr<FakeHidDevice> MakeFakeHidDevice(const HidDeviceInfo& info);
  friend class FakeHidListener;
  friend std::unique_ptr<HidDevice> OpenHidDevice(const HidDeviceInfo& info);
  FakeHidDevice(HidDeviceInfo info, int test_fd);
  int TestEnd() const;
  HidDeviceInfo info_;
  struct State;
  std::unique_ptr<State> state_;
};

// Adds an in-process fake device; `info.path` is replaced by a name of the fake backend. The
// device stays listed while the returned object lives and is plugged in; while any such fake
// lives, the process uses the fake backend only.
std::shared_ptr<FakeHidDevice> MakeFakeHidDevice(const HidDeviceInfo& info);

// A fake device that child processes reach through a socket path: WriteFakeHidDevicesFile
// describes it, the child (with VANTREL_HID_DEVICES naming that file) opens it, Accept gives
// the test's end.
class FakeHidListener {
 public:
  // Listens on `socket_path` (created; removed by the destructor).
  FakeHidListener(const std::string& socket_path, HidDeviceInfo info);
  ~FakeHidListener();
  bool Listening() const { return fd_ >= 0; }
  const HidDeviceInfo& Info() const { return info_; }
  // The device a child opened, waiting at most `timeout_ms`; nullptr if none did.
  std::unique_ptr<FakeHidDevice> Accept(int timeout_ms);

 private:
  HidDeviceInfo info_;
  int fd_ = -1;
};

// Writes the file VANTREL_HID_DEVICES names: one device per line, tab-separated path, vendor,
// product and version (hex), input and output report lengths, serial and product string.
bool WriteFakeHidDevicesFile(const std::string& file, const std::vector<HidDeviceInfo>& devices);

}  // namespace platform
