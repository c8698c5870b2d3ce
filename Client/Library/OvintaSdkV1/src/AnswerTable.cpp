/*
 * Keeps one answer slot per card id, fills the slots from key presses and renders them as the
 * result text. Start rebuilds the table from a copy of the roster, OnKeyEvent overwrites the slot
 * of the pressed card, and ResultText formats a copy so that the lock is held only while copying.
 * Table and counter are touched only under lock_; the atomics are also read outside it.
 */
#include "AnswerTable.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "platform/text.h"

namespace ovinta {

bool AnswerTable::Start(bool device_started) {
  if (!device_started) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    counter_ = 0;
    started_once_ = true;
    table_.clear();
    table_[""] = answer_slot{};
    std::vector<student_record> students = roster_.Copy();
    for (size_t i = 0; i < students.size(); ++i) {
      answer_slot slot;
      // When two roster ids fold to the same lower-case key, the later position wins and the
      // earlier element stays empty.
      slot.position = static_cast<int>(i + 1);
      // Receivers send lower-case hex, so an upper-case roster id still matches.
      table_[platform::ToLowerAscii(students[i].card_id)] = slot;
    }
  }
  // Set last: while it is still false, presses skip the table being rebuilt.
  accepting_ = true;
  return true;
}

bool AnswerTable::SetCallback(KeyCallback callback) {
  if (!callback) return false;
  callback_ = callback;
  return true;
}

void AnswerTable::OnKeyEvent(const char* card_text, int key) {
  if (key == 0) return;
  // Runs before lock_ is taken, so the callback may itself call ResultText.
  if (KeyCallback callback = callback_.load()) callback(card_text, key);
  if (!accepting_) return;
  std::lock_guard<std::mutex> guard(lock_);
  auto slot = table_.find(card_text);
  if (slot == table_.end()) return;
  // Key 3 gives '3' and 10 gives ':'; no byte key from 1 to 255 gives '0', which stays free for
  // "no answer".
  const char answer = static_cast<char>((key + 48) % 256);
  if (slot->second.answer != '0' && slot->second.answer == answer) return;
  slot->second.sequence = counter_;
  slot->second.answer = answer;
  // Stops at INT_MAX instead of overflowing.
  if (counter_ < INT_MAX) ++counter_;
}

std::string AnswerTable::ResultText() const {
  if (!started_once_) return "";
  std::map<std::string, answer_slot> copy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    copy = table_;
  }
  const int n = roster_.Size();
  std::vector<std::string> elements(static_cast<size_t>(n) + 1);
  for (const auto& entry : copy) {
    const answer_slot& slot = entry.second;
    // Slots of a collection over a larger, since reloaded roster have no element left.
    if (slot.position < 0 || slot.position > n) continue;
    char element[32];
    std::snprintf(element, sizeof element, "%d,%c", slot.sequence, slot.answer);
    elements[slot.position] = element;
  }
  std::string text = elements[0];
  for (size_t i = 1; i < elements.size(); ++i) text += "|" + elements[i];
  return text;
}

}  // namespace ovinta
