#pragma once
// Synthesised keyboard input for the application that holds the keyboard focus: SendInput
// with KEYEVENTF_UNICODE units and keybd_event virtual keys, over a KeyInjector.
//
// The default injector records: every event goes into a list that tests read
// (KeyEventLine gives one as "unicode 0041", "key 20 down", "key 20 up"; hexadecimal).
// When DISPLAY names a reachable X server with
// the XTest extension and VANTREL_HEADLESS is not "1", events are typed there instead,
// into the window that holds the X input focus: each character, when its unit goes down, as
// a press and a release of its keysym (surrogate pairs joined into one; a unit's key-up types
// nothing), on a spare keycode (one the keymap leaves empty) remapped for characters the
// keymap lacks or has only with a modifier. The keyboard's locked and latched modifiers (Caps
// Lock, Num Lock, a latched Shift) are lifted around each character and put back, so they
// change nothing in it. A busy client reads a key late, with the keymap as it is then, so a
// spare keycode keeps its character until its last press can no longer wait unread: 3 s after
// it, or 1 s after the key before it could, when keys queue up. Only a spare keycode that must
// take another character waits for that (the key free first is taken); a character on the
// keymap or still on a spare keycode is typed at once. When the injector goes it waits for its
// keys no longer than 3 s after the last one: the spare keycodes whose presses are read by then
// are emptied, the others keep their characters for a client still reading and are noted on
// the root window ("_VANTREL_TYPING_KEYS"), where the next injector takes them back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t INPUT_KEYBOARD = 1;
constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;
constexpr uint32_t KEYEVENTF_UNICODE = 0x0004;
struct KEYBDINPUT {
  uint16_t wVk = 0;
  uint16_t wScan = 0;
  uint32_t dwFlags = 0;
  uint32_t time = 0;
  uintptr_t dwExtraInfo = 0;
};
struct INPUT {
  uint32_t type = INPUT_KEYBOARD;
  KEYBDINPUT ki;
};

// One synthesised key event as an injector receives it.
struct KeyEvent {
  bool unicode = false;  // wScan is a UTF-16 unit; else vk is a virtual key
  uint16_t vk = 0;
  uint16_t unit = 0;
  bool up = false;
  bool operator==(const KeyEvent& o) const {
    return unicode == o.unicode && vk == o.vk && unit == o.unit && up == o.up;
  }
};
std::string KeyEventLine(const KeyEvent& event);

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // False when the event could not be delivered.
  virtual bool Inject(const KeyEvent& event) = 0;
};

// Returns the number of inputs injected (keyboard inputs only).
unsigned SendInput(unsigned count, const INPUT* inputs, int size);
void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra);

// An XTest injector on `display` (an X display name); null when it cannot be opened.
std::shared_ptr<KeyInjector> MakeXTestInjector(const std::string& display);

// The injector in use (the recorder unless one is set); null restores the recorder.
void SetKeyInjector(std::shared_ptr<KeyInjector> injector);
// What the recorder has received, and its reset.
std::vector<KeyEvent> RecordedKeys();
void ClearRecordedKeys();

}  // namespace platform
