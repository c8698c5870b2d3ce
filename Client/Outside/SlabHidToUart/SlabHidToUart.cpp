// Stand-in for the HID-to-UART bridge library: CP2110 bridges found and opened through the
// platform's HID layer, their UART settings and time-outs kept and read back.
#include "SLABHIDtoUART.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace {

constexpr size_t kMaxDevices = 256;
constexpr uint8_t kPartNumber = 0x0A;  // CP2110
constexpr uint8_t kPartVersion = 1;

// The defaults are what a bridge reports before its first HidUart_SetUartConfig. That function
// fills the struct by position, so the order of the fields must stay as it is.
struct UartConfig {
  uint32_t baud = 115200;
  uint8_t data_bits = HID_UART_EIGHT_DATA_BITS;
  uint8_t parity = HID_UART_NO_PARITY;
  uint8_t stop_bits = HID_UART_SHORT_STOP_BIT;
  uint8_t flow = HID_UART_NO_FLOW_CONTROL;
};

// The limits are inclusive, so 300 and 1000000 baud both pass. The other fields are codes, not
// counts: data bits run from 0 to 3, and a literal 8 is refused.
bool Valid(const UartConfig& c) {
  return c.baud >= 300 && c.baud <= 1000000 && c.data_bits <= 3 && c.parity <= 4 &&
         c.stop_bits <= 1 && c.flow <= 1;
}

// A caller's device handle is the address of one of these. It owns the opened HID device, which
// closes when the bridge is destroyed.
struct Bridge {
  platform::HidDeviceInfo info;
  std::unique_ptr<platform::HidDevice> device;
  UartConfig config;
  bool declared = false;  // a fake bridge that reads back `readback` whatever it was given
  UartConfig readback;
  uint32_t read_timeout = 0;
  uint32_t write_timeout = 1000;
};

// Not recursive: work passed to WithBridge runs with it held and must not call another function
// that takes it.
std::mutex g_lock;
std::set<Bridge*> g_open;  // guarded by g_lock, as is every open bridge

// "uart-readback=<baud>,<data bits>,<parity>,<stop bits>,<flow control>" in a product string.
bool DeclaredReadback(const std::string& product, UartConfig* config) {
  static const char kKey[] = "uart-readback=";
  size_t at = product.find(kKey);
  if (at == std::string::npos) return false;
  unsigned long baud, data_bits, parity, stop_bits, flow;
  // Reads on from just behind the 14 characters of the key. "uart-readback=9600,3,0,0,0" gives
  // 9600 baud and data bits code 3; text after the fifth number is ignored. The wide variables let
  // the range check refuse a value such as 256 data bits, which would become 0 in a byte.
  if (std::sscanf(product.c_str() + at + sizeof kKey - 1, "%lu,%lu,%lu,%lu,%lu", &baud, &data_bits,
                  &parity, &stop_bits, &flow) != 5 ||
      baud > UINT32_MAX || data_bits > 255 || parity > 255 || stop_bits > 255 || flow > 255)
    return false;
  // Reached only when all five numbers fit, so a malformed text leaves the config untouched. Valid
  // is not applied, so a declared readback may hold settings that HidUart_SetUartConfig would
  // refuse.
  config->baud = static_cast<uint32_t>(baud);
  config->data_bits = static_cast<uint8_t>(data_bits);
  config->parity = static_cast<uint8_t>(parity);
  config->stop_bits = static_cast<uint8_t>(stop_bits);
  config->flow = static_cast<uint8_t>(flow);
  return true;
}

// Enumerates afresh on each call and keeps the order of the listing. A deviceNum is an index into
// this result, so it may mean another bridge once devices have come or gone between two calls.
std::vector<platform::HidDeviceInfo> Bridges(uint16_t vid, uint16_t pid) {
  std::vector<platform::HidDeviceInfo> bridges;
  for (const platform::HidDeviceInfo& info : platform::EnumerateHidDevices(kMaxDevices))
    if (info.vendor_id == vid && info.product_id == pid) bridges.push_back(info);
  return bridges;
}

// Runs `work` on an open bridge under the lock, so no other thread closes it meanwhile.
template <typename Work>
HID_UART_STATUS WithBridge(HID_UART_DEVICE device, Work work) {
  // Exceptions, from the lock or from the work, become a status here because they must not cross
  // the C interface.
  try {
    std::lock_guard<std::mutex> guard(g_lock);
    Bridge* bridge = static_cast<Bridge*>(device);
    // The handle is looked up by address before anything is read through it, so null and handles
    // not in the set are refused without being dereferenced.
    if (!bridge || !g_open.count(bridge)) return HID_UART_INVALID_DEVICE_OBJECT;
    return work(*bridge);
  } catch (...) {
    return HID_UART_UNKNOWN_ERROR;
  }
}

}  // namespace

extern "C" {

// No matching bridge is a success with a count of 0. When the enumeration throws, the caller's
// number is left as it was.
HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
  if (!numDevices) return HID_UART_INVALID_PARAMETER;
  try {
    *numDevices = static_cast<uint32_t>(Bridges(vid, pid).size());
    return HID_UART_SUCCESS;
  } catch (...) {
    return HID_UART_UNKNOWN_ERROR;
  }
}

// The buffer's size is not passed, so the caller must provide HID_UART_DEVICE_STRLEN bytes.
HID_UART_STATUS HidUart_GetString(uint32_t deviceNum, uint16_t vid, uint16_t pid,
                                  char* deviceString, uint32_t options) {
  if (!deviceString) return HID_UART_INVALID_PARAMETER;
  try {
    std::vector<platform::HidDeviceInfo> bridges = Bridges(vid, pid);
    if (deviceNum >= bridges.size()) return HID_UART_DEVICE_NOT_FOUND;
    const platform::HidDeviceInfo& info = bridges[deviceNum];
    char number[8];
    std::string text;
    switch (options) {
      case HID_UART_GET_VID_STR:
        // Pads to four lower-case hex digits: an id of 0x0A becomes "000a".
        std::snprintf(number, sizeof number, "%04x", info.vendor_id);
        text = number;
        break;
      case HID_UART_GET_PID_STR:
        std::snprintf(number, sizeof number, "%04x", info.product_id);
        text = number;
        break;
      case HID_UART_GET_PATH_STR:
        text = info.path;
        break;
      case HID_UART_GET_SERIAL_STR:
        text = info.serial;
        break;
      case HID_UART_GET_PRODUCT_STR:
        text = info.product;
        break;
      default:
        // Decided after the index check, so a bad option together with a bad index returns
        // HID_UART_DEVICE_NOT_FOUND.
        return HID_UART_INVALID_PARAMETER;
    }
    // Longer text is cut silently, leaving one byte for the terminator.
    size_t length = std::min<size_t>(text.size(), HID_UART_DEVICE_STRLEN - 1);
    std::memcpy(deviceString, text.data(), length);
    deviceString[length] = '\0';
    return HID_UART_SUCCESS;
  } catch (...) {
    return HID_UART_UNKNOWN_ERROR;
  }
}

// The caller's handle is set to null before the search, so a failed open leaves a value that the
// other functions refuse.
HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                             uint16_t pid) {
  if (!device) return HID_UART_INVALID_PARAMETER;
  *device = nullptr;
  try {
    std::vector<platform::HidDeviceInfo> bridges = Bridges(vid, pid);
    if (deviceNum >= bridges.size()) return HID_UART_DEVICE_NOT_FOUND;
    auto bridge = std::make_unique<Bridge>();
    bridge->info = bridges[deviceNum];
    // Opened before the lock is taken, so a slow device does not hold up calls on other bridges.
    bridge->device = platform::OpenHidDevice(bridge->info);
    if (!bridge->device) return HID_UART_DEVICE_ACCESS_ERROR;
    bridge->declared = DeclaredReadback(bridge->info.product, &bridge->readback);
    std::lock_guard<std::mutex> guard(g_lock);
    // Inserted while the unique_ptr still owns the bridge: if the insertion throws, the bridge is
    // freed and the handle stays null.
    g_open.insert(bridge.get());
    *device = bridge.release();
    return HID_UART_SUCCESS;
  } catch (...) {
    return HID_UART_UNKNOWN_ERROR;
  }
}

HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device) {
  // Declared outside the lambda so that it outlives the lock held by WithBridge.
  std::unique_ptr<Bridge> closed;
  HID_UART_STATUS status = WithBridge(device, [&](Bridge& bridge) {
    // Leaving the set makes the handle unknown before ownership passes to `closed`.
    g_open.erase(&bridge);
    closed.reset(&bridge);
    return HID_UART_SUCCESS;
  });
  return status;  // the device closes as `closed` goes, outside the lock
}

HID_UART_STATUS HidUart_GetPartNumber(HID_UART_DEVICE device, uint8_t* partNumber,
                                      uint8_t* version) {
  // Checked before the handle, so a null output pointer is reported first even when the device is
  // invalid too.
  if (!partNumber || !version) return HID_UART_INVALID_PARAMETER;
  return WithBridge(device, [&](Bridge&) {
    *partNumber = kPartNumber;
    *version = kPartVersion;
    return HID_UART_SUCCESS;
  });
}

// The handle is checked before the settings. Refused settings, such as 299 baud, leave the
// previous ones in force as a whole.
HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, uint32_t baudRate, uint8_t dataBits,
                                      uint8_t parity, uint8_t stopBits, uint8_t flowControl) {
  UartConfig config{baudRate, dataBits, parity, stopBits, flowControl};
  return WithBridge(device, [&](Bridge& bridge) {
    if (!Valid(config)) return HID_UART_INVALID_PARAMETER;
    bridge.config = config;
    return HID_UART_SUCCESS;
  });
}

HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, uint32_t* baudRate, uint8_t* dataBits,
                                      uint8_t* parity, uint8_t* stopBits, uint8_t* flowControl) {
  if (!baudRate || !dataBits || !parity || !stopBits || !flowControl)
    return HID_UART_INVALID_PARAMETER;
  return WithBridge(device, [&](Bridge& bridge) {
    // On a bridge with a declared readback, setting a config still succeeds and is stored, but the
    // declared values are what the caller gets here.
    const UartConfig& c = bridge.declared ? bridge.readback : bridge.config;
    *baudRate = c.baud;
    *dataBits = c.data_bits;
    *parity = c.parity;
    *stopBits = c.stop_bits;
    *flowControl = c.flow;
    return HID_UART_SUCCESS;
  });
}

// Takes any values, 0 included, without a range check.
HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, uint32_t readTimeout,
                                    uint32_t writeTimeout) {
  return WithBridge(device, [&](Bridge& bridge) {
    bridge.read_timeout = readTimeout;
    bridge.write_timeout = writeTimeout;
    return HID_UART_SUCCESS;
  });
}

}  // extern "C"
