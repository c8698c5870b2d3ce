#pragma once
// What the core's message box (message_box.cpp) shares with the box a person answers
// (dialog.cpp, in the window library); not part of the interface.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display.h"

namespace platform {
namespace internal {

// The kinds and answers beyond the public ones, with the Windows values.
constexpr unsigned kButtonsMask = 0xF;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2, MB_RETRYCANCEL = 0x5, MB_CANCELTRYCONTINUE = 0x6;
constexpr int IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDTRYAGAIN = 10, IDCONTINUE = 11;

// The answer a person pressing the first (default) button would give.
int FirstButton(unsigned type);
bool HasButton(unsigned type, int answer);
// The answer VANTREL_MSGBOX_ANSWER names for a box of this type.
int SettingAnswer(unsigned type, const std::string& setting);
// The answer of a box no person can answer (no display, a server that does not answer, one
// that ended while the box was up): its Cancel or No, else its first button (an MB_OK box), as
// VANTREL_MSGBOX_ANSWER=cancel gives. A question nobody saw never consents to anything.
int NoPersonAnswer(unsigned type);
// The answer of a box the program's stop closes (stop_internal.h): its Cancel or No, else its
// first button, as VANTREL_MSGBOX_ANSWER=cancel gives.
int StopAnswer(unsigned type);

// A person can answer: a display is named, the program was not asked to stay headless, an X
// server answers there in time (platform::DisplayReachable), and the program's windows have
// not lost that display (their connection to it was refused, could not be made or broke). A
// display nobody serves, a frozen server, or one the windows cannot show on counts as none:
// whatever asks answers as it does headless instead of waiting for ever. The one place every
// box, chooser, page and prompt asks (platform::PersonCanSee); false with the reason in `why`.
bool PersonCanAnswer(std::string* why = nullptr);
// The window library, while loaded, tells whether its windows lost the display (null: none).
using DisplayLostQuery = bool (*)();
void SetDisplayLostQuery(DisplayLostQuery lost);

// Shows the box to a person and returns the answer. The window library registers it while
// it is loaded (null: none).
using PersonAsker = int (*)(void* owner, const std::string& caption, const std::string& text,
                            unsigned type);
void SetPersonAsker(PersonAsker asker);

}  // namespace internal
}  // namespace platform
