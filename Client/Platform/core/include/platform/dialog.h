#pragma once
// Message boxes. With a display (DISPLAY set, VANTREL_HEADLESS not "1") a person answers
// each box: a modal window of the kit, centred on its owner (disabled meanwhile), with the
// type's buttons and icon, Enter (or Space) for the focused button (the default one at first:
// MB_DEFBUTTON2/3 move it), Tab and the arrows between buttons, Escape for Cancel. Only the
// calling thread waits, and it keeps dispatching its own messages. Without a display, or when
// VANTREL_MSGBOX_ANSWER or a policy gives the answer, nothing waits for a person. Every box
// is logged with its caption and text.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// MessageBox types and answers, with the Windows values.
constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                   MB_ICONINFORMATION = 0x40, MB_TOPMOST = 0x40000;
constexpr unsigned MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
// The box draws its text black on white in the default face at this size (pixels).
constexpr int kMessageBoxTextPx = 14;

// `caption` empty or null stands for the platform's default caption "Error".
int MessageBox(void* owner, const std::string& text, const std::string& caption, unsigned type);

// The policy answers a box. Without one, VANTREL_MSGBOX_ANSWER (set and not empty) names the
// answer (ok, cancel, yes, no); without that a person answers when there is a display. A box
// no person can answer (no display, a server that does not answer, or one that ends while the
// box is up) never consents: it takes its Cancel, else its No (an MB_OK box answers IDOK). A
// named answer the box has no button for falls back: ok/yes to the first button, cancel/no to
// the box's cancel or no button (an MB_OK box always answers IDOK). Each box is logged to stderr
// as one line "caption: text", line breaks in the text shown as "\n".
using MessageBoxPolicy =
    std::function<int(const std::string& caption, const std::string& text, unsigned type)>;
void SetMessageBoxPolicy(MessageBoxPolicy policy);  // empty: back to the default

struct MessageBoxRecord {
  std::string caption, text;
  unsigned type;
  int answer;
};
// This process's boxes, oldest first: the last kMessageBoxHistoryLimit of them.
constexpr size_t kMessageBoxHistoryLimit = 1000;
std::vector<MessageBoxRecord> MessageBoxHistory();
void ClearMessageBoxHistory();

}  // namespace platform
