/*
 * Remembers the last key and repeat counter of each card and decides from them whether a report is
 * a new press. For a known card that is a changed key, a non-zero counter that did not rise, or a
 * 0 after counted repeats. The sink is called with the lock held, so it must not feed a report
 * back in.
 */
#include "data_parser.h"

#include <cstdio>
#include <cstring>

namespace cx_hid {

void data_parser::on_input_report(const unsigned char* report, unsigned length) {
  if (!report || length < kMinReport) return;
  const unsigned char* id = report + 1;
  const int r = report[7];
  const unsigned char k = report[8];
  std::lock_guard<std::mutex> guard(lock_);
  card_state* card = nullptr;
  for (auto& c : cards_) {
    if (std::memcmp(c.id, id, 4) == 0) {
      card = &c;
      break;
    }
  }
  if (!card) {
    card_state fresh;
    std::memcpy(fresh.id, id, 4);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    fresh.text = text;
    fresh.last_key = k;
    fresh.repeat_mark = k ? r : 0;
    fresh.repeat_count = k ? 1 : 0;
    cards_.push_back(fresh);
    if (k) sink_(cards_.back().text.c_str(), k);
    return;
  }
  bool event = false;
  if (k == 0) {
    card->last_key = 0;
    card->repeat_mark = 0;
    card->repeat_count = 0;
  } else if (card->last_key != k) {
    card->last_key = k;
    card->repeat_count = 1;
    card->repeat_mark = r;
    event = true;
  } else if (r == 0) {
    // After counters 0 and 1 the count is 2, so another 0 is a new press; after a single 0 it is
    // 1, so another 0 is a copy.
    event = card->repeat_count > 1;
    card->repeat_count = 0;
    card->repeat_mark = 0;
  } else if (r > card->repeat_mark) {
    ++card->repeat_count;
    card->repeat_mark = r;
  } else {
    card->repeat_count = 1;
    card->repeat_mark = r;
    event = true;
  }
  if (event) sink_(card->text.c_str(), card->last_key);
}

}  // namespace cx_hid
