#include "HidReceiver.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ovinta {
namespace {

constexpr size_t kDevicesSearched = 20;
constexpr char kBuiltInProduct[] = "RZ V1";

bool OnReaderThread(const std::thread& thread) {
  return thread.get_id() == std::this_thread::get_id();
}

}  // namespace

HidReceiver::~HidReceiver() {
  Close();
  JoinParked();
  // Left only when the process ends from a callback: that thread is the one running here.
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& reader : parked_) {
    if (reader.first.joinable()) reader.first.detach();
  }
}

bool HidReceiver::Open(const std::string& wanted) {
  JoinParked();
  // Held throughout, so two host threads never open two readers; nothing waits for a
  // reader while holding it.
  std::lock_guard<std::mutex> guard(lock_);
  if (open_) return true;
  std::unique_ptr<platform::HidDevice> device;
  platform::HidDeviceInfo found;
  for (const auto& info : platform::EnumerateHidDevices(kDevicesSearched)) {
    if (info.product.find(wanted) == std::string::npos &&
        info.product.find(kBuiltInProduct) == std::string::npos) {
      continue;
    }
    device = platform::OpenHidDevice(info);
    if (device) {
      found = info;
      break;
    }
  }
  if (!device) return false;
  // The start report; a receiver that refuses it is still used.
  if (found.output_report_length > 0) {
    std::vector<uint8_t> start_report(static_cast<size_t>(found.output_report_length), 0);
    if (start_report.size() > 1) start_report[1] = 0x01;
    device->Write(start_report.data(), start_report.size());
  }
  const size_t length =
      std::min(static_cast<size_t>(std::max(found.input_report_length, 0)), kMaxRead);
  platform::HidDevice* raw = device.get();
  reader_.second = std::move(device);
  reader_.first = std::thread(&HidReceiver::ReadLoop, this, raw, length);
  open_ = true;
  return true;
}

bool HidReceiver::Close() {
  Reader reader;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_) return false;
    open_ = false;
    reader = std::move(reader_);
    reader_ = Reader();
  }
  reader.second->CancelRead();
  if (OnReaderThread(reader.first)) {
    std::lock_guard<std::mutex> guard(lock_);
    parked_.push_back(std::move(reader));
    return true;
  }
  reader.first.join();
  return true;  // the device closes as `reader` goes
}

void HidReceiver::JoinParked() {
  std::vector<Reader> joinable;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto self = std::partition(parked_.begin(), parked_.end(),
                               [](const Reader& r) { return OnReaderThread(r.first); });
    std::move(self, parked_.end(), std::back_inserter(joinable));
    parked_.erase(self, parked_.end());
  }
  for (auto& reader : joinable) reader.first.join();
}

void HidReceiver::ReadLoop(platform::HidDevice* device, size_t length) {
  unsigned char buffer[kMaxRead];
  for (;;) {
    int got = device->Read(buffer, length);
    if (got <= 0) return;  // closed, or the receiver was pulled out
    parser_.on_input_report(buffer, static_cast<unsigned>(got));
  }
}

}  // namespace ovinta
