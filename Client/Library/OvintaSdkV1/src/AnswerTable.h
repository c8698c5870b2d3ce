#pragma once
// The answers of a collection: one slot per roster card, the key-event handling that fills
// them, and the result text the host reads.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "Roster.h"

namespace ovinta {

using KeyCallback = void (*)(const char* card_text, int key);

struct answer_slot {
  int position = 0;   // element of the result text: 0 the placeholder, 1..n the roster
  char answer = '0';  // '0' means no answer yet
  int sequence = -1;  // counter value when last stored; -1 never
};

class AnswerTable {
 public:
  explicit AnswerTable(const Roster& roster) : roster_(roster) {}

  // Opens a collection over the current roster: false without a started receiver. The
  // caller serialises starts.
  bool Start(bool device_started);
  // Later presses reach only the callback.
  void StopAccepting() { accepting_ = false; }
  bool SetCallback(KeyCallback callback);

  // One key press from the reader thread: the callback, then the answer.
  void OnKeyEvent(const char* card_text, int key);

  // "" before the first collection; else element 0, the placeholder, and one element per
  // roster entry, joined by "|".
  std::string ResultText() const;

 private:
  const Roster& roster_;
  std::atomic<KeyCallback> callback_{nullptr};
  std::atomic<bool> accepting_{false};
  std::atomic<bool> started_once_{false};
  mutable std::mutex lock_;  // the table and the counter
  std::map<std::string, answer_slot> table_;
  int counter_ = 0;
};

}  // namespace ovinta
