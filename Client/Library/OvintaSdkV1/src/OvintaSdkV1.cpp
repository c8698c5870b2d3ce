// The nine exports over one library state.
#include "OvintaSdkV1.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "AnswerTable.h"
#include "HidReceiver.h"
#include "Roster.h"
#include "data_parser.h"

namespace ovinta {
namespace {

constexpr char kVersion[] = "1.0.0.358";
constexpr char kWantedProduct[] = "RF V1";
constexpr char kLoadFailed[] = "error: fail to load class xml";
constexpr char kStartFailed[] = "error: fail to start hid device.";
constexpr char kNoData[] = "error:no data";
constexpr char kEmptyRoster[] = "ok:no data";
constexpr size_t kPlaceholder = 5;  // "-1,0|" in front of every result text

// Lives until the library is unloaded; the receiver is declared last so its reader ends
// before what it feeds goes.
struct Library {
  Roster roster;
  // Holds a reference to roster and sees every later Load, so roster has to be declared first.
  AnswerTable answers{roster};
  // Runs on the reader thread while the parser holds its card-state lock.
  cx_hid::data_parser parser{[this](const char* card, int key) { answers.OnKeyEvent(card, key); }};
  std::atomic<int> device_started{0};
  std::atomic<int> collecting{0};
  std::mutex start_lock;
  HidReceiver receiver{parser};
};

// Built by the first export that needs it; the language makes concurrent first calls wait for that
// one construction.
Library& State() {
  static Library library;
  return library;
}

// No size is passed, so the host's buffer must hold the text and its terminator. A null `out` is
// skipped.
void Copy(const char* text, char* out) {
  if (out) std::memcpy(out, text, std::strlen(text) + 1);
}

}  // namespace
}  // namespace ovinta

using ovinta::State;

extern "C" {

// Loads the roster first, so it stays replaced even when no receiver opens afterwards. errText is
// written only by the two failures below, not for a null path.
int OVN_start_up(const char* classXmlPath, char* errText) {
  if (!classXmlPath) return 0;
  auto& s = State();
  if (!s.roster.Load(classXmlPath)) {
    ovinta::Copy(ovinta::kLoadFailed, errText);
    return 0;
  }
  // An open receiver is kept: a second one would deliver every press twice.
  if (s.receiver.IsOpen()) return 1;
  const bool opened = s.receiver.Open(ovinta::kWantedProduct);
  s.device_started = opened ? 1 : 0;
  if (!opened) {
    ovinta::Copy(ovinta::kStartFailed, errText);
    return 0;
  }
  return 1;
}

// The roster and the stored answers stay, so they can still be read afterwards.
int OVN_shut_down(void) {
  auto& s = State();
  const bool closed = s.receiver.Close();
  s.device_started = 0;
  return closed ? 1 : 0;
}

int OVN_set_callback(OVN_KeyCallback fn) { return State().answers.SetCallback(fn) ? 1 : 0; }

int OVN_getVersion(char* out) {
  if (!out) return 0;
  ovinta::Copy(ovinta::kVersion, out);
  return 1;
}

int OVN_get_student_count(void) { return State().roster.Size(); }

// `index` counts from 0 in card-id order; `out` is left alone when it is out of range.
int OVN_get_student_card_at(int index, char* out) {
  if (!out) return 0;
  std::string card;
  if (!State().roster.CardAt(index, &card)) return 0;
  ovinta::Copy(card.c_str(), out);
  return 1;
}

int OVN_startCollect(void) {
  auto& s = State();
  // A start during a running collection returns 0 and keeps the answers stored so far.
  if (s.collecting) return 0;
  {
    // AnswerTable::Start leaves it to its caller to serialise starts.
    std::lock_guard<std::mutex> guard(s.start_lock);
    if (!s.answers.Start(s.device_started != 0)) return 0;
  }
  s.collecting = 1;
  return 1;
}

// Returns 0 whether or not a collection was running; its answers remain for OVN_queryCollect.
int OVN_stopCollect(void) {
  auto& s = State();
  s.collecting = 0;
  s.answers.StopAccepting();
  return 0;
}

int OVN_queryCollect(char* result, char* status) {
  const std::string text = State().answers.ResultText();
  if (text.empty()) {
    ovinta::Copy(ovinta::kNoData, status);
    return 0;
  }
  // An empty roster gives just "-1,0", 4 characters and so below 5. One unanswered student gives
  // "-1,0|-1,0", of which the host gets the last "-1,0".
  if (text.size() < ovinta::kPlaceholder) {
    ovinta::Copy(ovinta::kEmptyRoster, status);
    return 0;
  }
  if (!result) return 0;
  ovinta::Copy(text.c_str() + ovinta::kPlaceholder, result);
  return 1;
}

}  // extern "C"
