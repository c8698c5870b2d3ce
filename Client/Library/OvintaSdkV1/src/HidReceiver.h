#pragma once
// The USB receiver: found among the HID devices by its product string, started with one
// output report and read on a reader thread that feeds the report parser.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data_parser.h"
#include "platform/hid.h"

namespace ovinta {

class HidReceiver {
 public:
  explicit HidReceiver(nt_ddk_hid::i_interface& parser) : parser_(parser) {}
  ~HidReceiver();

  // Opens the first of the first 20 HID devices whose product string contains `wanted` or
  // "RZ V1" and starts its reader; false when none opens.
  bool Open(const std::string& wanted);
  bool IsOpen() const { return open_; }
  // Closes the receiver; its reader has ended on return unless called on the reader itself,
  // which then ends as soon as its report is handled. False when none was open.
  bool Close();

  static constexpr size_t kMaxRead = 300;

 private:
  using Reader = std::pair<std::thread, std::unique_ptr<platform::HidDevice>>;
  void ReadLoop(platform::HidDevice* device, size_t length);
  // Joins readers a callback closed from within, other than the calling thread.
  void JoinParked();

  nt_ddk_hid::i_interface& parser_;
  std::atomic<bool> open_{false};
  std::mutex lock_;
  Reader reader_;
  std::vector<Reader> parked_;
};

}  // namespace ovinta
