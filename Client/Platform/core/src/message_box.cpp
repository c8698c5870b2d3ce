// Message boxes are answered here, whether or not the program has windows: by the policy, by
// VANTREL_MSGBOX_ANSWER, by a person through the window library, or, with no person to ask,
// by the box's Cancel or No.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "message_box_internal.h"
#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "stop_internal.h"

namespace platform {
namespace internal {

namespace {
std::atomic<PersonAsker> g_asker{nullptr};
std::atomic<DisplayLostQuery> g_display_lost{nullptr};
}  // namespace

void SetPersonAsker(PersonAsker asker) { g_asker.store(asker); }
void SetDisplayLostQuery(DisplayLostQuery lost) { g_display_lost.store(lost); }

// The windows' own word first: it costs no look at the server.
bool PersonCanAnswer(std::string* why) {
  const DisplayLostQuery lost = g_display_lost.load();
  if (lost && lost()) {
    if (why) *why = "the program's windows cannot show on the display (refused there, or lost)";
    return false;
  }
  return DisplayReachable(why);
}

int FirstButton(unsigned type) {
  switch (type & kButtonsMask) {
    case MB_OK:
    case MB_OKCANCEL:
      return IDOK;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    case MB_CANCELTRYCONTINUE:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

bool HasButton(unsigned type, int answer) {
  switch (type & kButtonsMask) {
    case MB_OK:
      return answer == IDOK;
    case MB_OKCANCEL:
      return answer == IDOK || answer == IDCANCEL;
    case MB_ABORTRETRYIGNORE:
      return answer == IDABORT || answer == IDRETRY || answer == IDIGNORE;
    case MB_YESNOCANCEL:
      return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO:
      return answer == IDYES || answer == IDNO;
    case MB_RETRYCANCEL:
      return answer == IDRETRY || answer == IDCANCEL;
    case MB_CANCELTRYCONTINUE:
      return answer == IDCANCEL || answer == IDTRYAGAIN || answer == IDCONTINUE;
    default:
      return answer == IDOK;
  }
}

// VANTREL_MSGBOX_ANSWER names an answer (ok, cancel, yes, no). When the box lacks that
// button, a positive answer takes its first button and a negative one its cancel or no. A
// word that names no answer is no one's answer: the box answers as with no person.
int SettingAnswer(unsigned type, const std::string& setting) {
  std::string wanted = ToLowerAscii(setting);
  int answer = 0;
  bool negative = false;
  if (wanted == "ok") {
    answer = IDOK;
  } else if (wanted == "yes") {
    answer = IDYES;
  } else if (wanted == "cancel") {
    answer = IDCANCEL;
    negative = true;
  } else if (wanted == "no") {
    answer = IDNO;
    negative = true;
  } else {
    return NoPersonAnswer(type);
  }
  if (HasButton(type, answer)) return answer;
  if (!negative) return FirstButton(type);
  if (HasButton(type, IDCANCEL)) return IDCANCEL;
  if (HasButton(type, IDNO)) return IDNO;
  return FirstButton(type);  // an OK-only box can only say OK
}

int NoPersonAnswer(unsigned type) { return SettingAnswer(type, "cancel"); }

int StopAnswer(unsigned type) { return NoPersonAnswer(type); }

}  // namespace internal

namespace {

using internal::SettingAnswer;

constexpr size_t kMaxHistory = kMessageBoxHistoryLimit;

std::mutex g_mutex;
MessageBoxPolicy g_policy;
std::vector<MessageBoxRecord> g_history;

// The window library answers boxes a person sees. A program that never loaded it (one that
// links only the core) loads it for its first box, from the core's own folder: a dlopen by
// bare name would search the folders of the program, not this library's, and find nothing
// in a program that lives elsewhere. It stays loaded.
internal::PersonAsker Asker() {
  if (internal::PersonAsker asker = internal::g_asker.load()) return asker;
  static std::once_flag once;
  std::call_once(once, [] {
    static const char anchor = 0;
    const std::string beside_core = ModuleDir(&anchor) + "/libplatform_ui.so";
    if (!dlopen(beside_core.c_str(), RTLD_NOW | RTLD_GLOBAL) &&
        !dlopen("libplatform_ui.so", RTLD_NOW | RTLD_GLOBAL))
      std::fprintf(stderr, "message box: no window library to show it (%s)\n", dlerror());
  });
  return internal::g_asker.load();
}

// One log line per box: line breaks in the text are shown as "\n".
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

int MessageBox(void* owner, const std::string& text, const std::string& caption, unsigned type) {
  std::string shown_caption = caption.empty() ? std::string("Error") : caption;
  std::fprintf(stderr, "%s: %s\n", OneLine(shown_caption).c_str(), OneLine(text).c_str());
  std::fflush(stderr);
  MessageBoxPolicy policy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    policy = g_policy;
  }
  int answer = 0;
  const char* setting = std::getenv("VANTREL_MSGBOX_ANSWER");
  if (policy) {
    answer = policy(shown_caption, text, type);
  } else if (setting && *setting) {
    answer = SettingAnswer(type, setting);
  } else if (internal::StopRequested()) {
    answer = internal::StopAnswer(type);  // the program is ending: nobody is asked any more
  } else if (internal::PersonAsker asker = internal::PersonCanAnswer() ? Asker() : nullptr) {
    answer = asker(owner, shown_caption, text, type);
  } else {
    answer = internal::NoPersonAnswer(type);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // A long-running program shows boxes for as long as it runs: only the recent ones stay.
  if (g_history.size() >= kMaxHistory)
    g_history.erase(g_history.begin(), g_history.begin() + (g_history.size() - kMaxHistory + 1));
  g_history.push_back(MessageBoxRecord{shown_caption, text, type, answer});
  return answer;
}

void SetMessageBoxPolicy(MessageBoxPolicy policy) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_policy = std::move(policy);
}

std::vector<MessageBoxRecord> MessageBoxHistory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_history;
}

void ClearMessageBoxHistory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_history.clear();
}

}  // namespace platform
