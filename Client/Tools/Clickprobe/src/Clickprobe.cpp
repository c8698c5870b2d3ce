// The three receiver kinds, in the order of preference: a "tesmar" HID receiver, the answer
// library's own receiver ("ovn"), and a receiver behind a CP2110 HID-to-UART bridge
// ("tianbo"). All three probes always run; the order only chooses what is written.
#include "Clickprobe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "OvintaSdkV1.h"
#include "SLABHIDtoUART.h"
#include "platform/debug.h"
#include "platform/file_write.h"
#include "platform/hid.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace clickprobe {
namespace {

constexpr uint16_t kTesmarVendor = 0x0519;
constexpr uint16_t kTesmarProduct = 0x0831;
constexpr uint16_t kTesmarVersion = 0x0100;
constexpr uint16_t kBridgeVendor = 0x10C4;
constexpr uint16_t kBridgeProduct = 0xEA80;
constexpr uint32_t kBaudRate = 115200;
constexpr uint32_t kReadTimeoutMs = 0;
constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr size_t kMaxHidDevices = 1024;  // every interface the system lists
constexpr size_t kErrorTextBytes = 4096;
constexpr char kFlagFile[] = "votedevice.flag";
constexpr char kRosterFile[] = "class.xml";

void Trace(const std::string& text) { platform::OutputDebugString(text); }

// The serials of the attached bridges that can be read, in the library's order.
std::vector<std::string> ListBridges() {
  std::vector<std::string> serials;
  uint32_t count = 0;
  if (HidUart_GetNumDevices(&count, kBridgeVendor, kBridgeProduct) != HID_UART_SUCCESS)
    return serials;
  for (uint32_t i = 0; i < count; ++i) {
    char serial[HID_UART_DEVICE_STRLEN] = {};
    if (HidUart_GetString(i, kBridgeVendor, kBridgeProduct, serial, HID_UART_GET_SERIAL_STR) !=
        HID_UART_SUCCESS)
      continue;
    serials.push_back(serial);
    Trace("device:");
    Trace(serial);
  }
  return serials;
}

// Probe 1: a HID receiver with the "tesmar" ids, opened; it stays open until the end.
std::unique_ptr<platform::HidDevice> ProbeTesmar() {
  for (const platform::HidDeviceInfo& info : platform::EnumerateHidDevices(kMaxHidDevices)) {
    if (info.vendor_id != kTesmarVendor || info.version != kTesmarVersion ||
        info.product_id != kTesmarProduct)
      continue;
    // Its attributes count only once it opens, as a receiver in use elsewhere does not.
    if (std::unique_ptr<platform::HidDevice> device = platform::OpenHidDevice(info)) return device;
  }
  return nullptr;
}

// Probe 2: the answer library starts with the roster beside this program.
bool ProbeOvn() {
  std::string roster = platform::JoinPath(platform::ExeDir(), kRosterFile);
  std::vector<char> error_text(kErrorTextBytes, '\0');
  return OVN_start_up(platform::Utf8ToAnsi(roster).c_str(), error_text.data()) == 1;
}

// Probe 3: the first listed bridge opens and takes the UART settings; it stays open then.
// `bridge` is the open bridge, or nullptr.
bool ProbeTianbo(const std::vector<std::string>& serials, HID_UART_DEVICE* bridge) {
  *bridge = nullptr;
  Trace("devices count: " + std::to_string(serials.size()) + "\n");
  if (serials.empty() || serials.front().empty()) return false;
  const std::string& target = serials.front();
  uint32_t count = 0;
  if (HidUart_GetNumDevices(&count, kBridgeVendor, kBridgeProduct) != HID_UART_SUCCESS) count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char serial[HID_UART_DEVICE_STRLEN] = {};
    if (HidUart_GetString(i, kBridgeVendor, kBridgeProduct, serial, HID_UART_GET_SERIAL_STR) !=
            HID_UART_SUCCESS ||
        target != serial)
      continue;
    if (HidUart_Open(bridge, i, kBridgeVendor, kBridgeProduct) != HID_UART_SUCCESS)
      *bridge = nullptr;
    break;
  }
  bool connected = false;
  if (*bridge) {
    uint8_t part = 0, version = 0;
    uint32_t baud = 0;
    uint8_t data_bits = 0xFF, parity = 0xFF, stop_bits = 0xFF, flow = 0xFF;
    connected = HidUart_GetPartNumber(*bridge, &part, &version) == HID_UART_SUCCESS &&
                HidUart_SetUartConfig(*bridge, kBaudRate, HID_UART_EIGHT_DATA_BITS,
                                      HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
                                      HID_UART_NO_FLOW_CONTROL) == HID_UART_SUCCESS &&
                HidUart_GetUartConfig(*bridge, &baud, &data_bits, &parity, &stop_bits, &flow) ==
                    HID_UART_SUCCESS &&
                baud == kBaudRate && data_bits == HID_UART_EIGHT_DATA_BITS &&
                parity == HID_UART_NO_PARITY && stop_bits == HID_UART_SHORT_STOP_BIT &&
                flow == HID_UART_NO_FLOW_CONTROL &&
                HidUart_SetTimeouts(*bridge, kReadTimeoutMs, kWriteTimeoutMs) == HID_UART_SUCCESS;
  }
  if (connected) {
    Trace("Connected to " + target);
    return true;
  }
  if (*bridge) HidUart_Close(*bridge);
  *bridge = nullptr;
  Trace("Not Connected");
  return false;
}

// Writes the flag into the current folder; false when it is not there whole afterwards. What
// stands at the name is looked at before anything is opened: only a regular file of its own is
// replaced (written beside and renamed over), so a link does not carry the flag onto the file
// it names, a FIFO or device is never opened, and a file with a second name is not ours.
bool WriteFlag(const VoteDeviceFlag& flag) {
  struct stat st;
  if (lstat(kFlagFile, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) return false;
  platform::ReplaceOptions options;
  options.follow_links = false;
  return platform::ReplaceFile(kFlagFile, flag.Text(), options);
}

// Closes the bridge this run opened; a failure is only reported.
void CloseBridge(HID_UART_DEVICE bridge) {
  if (!bridge) return;
  int status = HidUart_Close(bridge);
  if (status != HID_UART_SUCCESS)
    Trace(std::string("Failed to disconnect: ") + HidUartStatusText(status));
}

}  // namespace

std::string VoteDeviceFlag::Text() const { return std::string("{\"device\":\"") + device + "\"}"; }

const char* HidUartStatusText(int status) {
  switch (status) {
    case HID_UART_SUCCESS:
      return "Success";
    case HID_UART_DEVICE_NOT_FOUND:
      return "Device not found";
    case HID_UART_INVALID_HANDLE:
      return "Invalid handle";
    case HID_UART_INVALID_DEVICE_OBJECT:
      return "Invalid device object";
    case HID_UART_INVALID_PARAMETER:
      return "Invalid parameter";
    case HID_UART_INVALID_REQUEST_LENGTH:
      return "Invalid request length";
    case HID_UART_READ_ERROR:
      return "Read error";
    case HID_UART_WRITE_ERROR:
      return "Write error";
    case HID_UART_READ_TIMED_OUT:
      return "Read timed out";
    case HID_UART_WRITE_TIMED_OUT:
      return "Write timed out";
    case HID_UART_DEVICE_IO_FAILED:
      return "Device I/O failed";
    case HID_UART_DEVICE_ACCESS_ERROR:
      return "Device access error";
    case HID_UART_DEVICE_NOT_SUPPORTED:
      return "Device not supported";
    case HID_UART_UNKNOWN_ERROR:
      return "Unknown error";
    default:
      return "Unknown status";
  }
}

ClickprobeExitCode RunClickprobe() {
  Trace("0");
  std::vector<std::string> serials = ListBridges();
  std::unique_ptr<platform::HidDevice> tesmar = ProbeTesmar();
  bool ovn = ProbeOvn();
  HID_UART_DEVICE bridge = nullptr;
  bool tianbo = ProbeTianbo(serials, &bridge);
  Trace("1");

  ClickprobeExitCode code = kNoReceiver;
  if (tesmar || ovn || tianbo) {
    Trace("3");
    VoteDeviceFlag flag{tesmar ? "tesmar" : ovn ? "ovn" : "tianbo"};
    // 0 promises the file: one that cannot be written ends as if nothing were found.
    if (WriteFlag(flag)) {
      Trace(tesmar ? "4" : ovn ? "5" : "6");
      code = kReceiverFound;
    }
  }
  tesmar.reset();
  OVN_shut_down();
  CloseBridge(bridge);
  if (code != kReceiverFound) Trace("2");
  return code;
}

}  // namespace clickprobe
