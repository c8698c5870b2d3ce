#pragma once
// Turns the receiver's input reports into key events: one per new press of a card, repeated
// reports of the same press filtered out.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nt_ddk_hid {

class i_interface {
 public:
  virtual ~i_interface() = default;
  virtual void on_input_report(const unsigned char* report, unsigned length) = 0;
};

}  // namespace nt_ddk_hid

namespace cx_hid {

struct card_state {
  unsigned char id[4];
  std::string text;            // 8 lower-case hex digits
  unsigned char last_key = 0;  // 0 after a release
  int repeat_mark = 0;
  int repeat_count = 0;
};

class data_parser : public nt_ddk_hid::i_interface {
 public:
  // Receives (card text, key) with the card-state lock held.
  using key_event = std::function<void(const char* card_text, int key)>;
  explicit data_parser(key_event sink) : sink_(std::move(sink)) {}

  // Byte 0 report id, 1..4 card id, 7 repeat counter, 8 key (0: release). Shorter reports
  // are not the receiver's and are ignored.
  void on_input_report(const unsigned char* report, unsigned length) override;

  static constexpr unsigned kMinReport = 9;

 private:
  key_event sink_;
  std::mutex lock_;                // the card-state lock
  std::vector<card_state> cards_;  // in order of first appearance; never shrinks
};

}  // namespace cx_hid
