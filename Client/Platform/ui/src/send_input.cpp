#include "platform/send_input.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/display.h"
#include "x11_errors.h"

namespace platform {

namespace {

class Recorder : public KeyInjector {
 public:
  bool Inject(const KeyEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    return true;
  }
  std::vector<KeyEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<KeyEvent> events_;
};

// How long a client may take to read a key: a busy client reads its keys late, and translates
// them with the keymap as it is then, so a spare keycode keeps its character until no press
// of it can still be waiting. A key pressed while none waits is read within kKeyReadTime; one
// pressed behind others is read within kKeyReadStep after the one before it. Clients that
// stall for up to a second on every key still read what was typed.
constexpr std::chrono::milliseconds kKeyReadTime{3000};
constexpr std::chrono::milliseconds kKeyReadStep{1000};

// The root window's note of spare keycodes an injector left with a character when it went
// (keycode, keysym, by when its presses are read in seconds since the epoch; 32-bit each):
// the next injector takes them back.
constexpr char kLeftKeysProperty[] = "_VANTREL_TYPING_KEYS";

class XTestInjector : public KeyInjector {
 public:
  explicit XTestInjector(Display* display) : display_(display) {
    internal::UseXErrorHandler();
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    xkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    left_keys_ = XInternAtom(display_, kLeftKeysProperty, False);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, min_code_, max_code_ - min_code_ + 1, &per);
    // Every keycode without a symbol is a spare one: the more there are, the longer a
    // character keeps its key and the rarer a wait for one.
    for (int code = max_code_; map && code >= min_code_; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min_code_) * per + i] == NoSymbol;
      if (empty) spare_.push_back(Spare{static_cast<KeyCode>(code), NoSymbol, {}});
    }
    if (map) XFree(map);
    TakeBackLeftKeys();
  }
  ~XTestInjector() override {
    // Keys typed a moment ago may not have been read yet. The exit waits for them no longer
    // than kKeyReadTime after the last key; a spare key whose presses may still be unread then
    // keeps its character (a client reading its keys late still reads them right) and is left
    // to the next injector, the others are empty again.
    Clock::time_point read{};
    for (const Spare& s : spare_)
      if (s.sym != NoSymbol) read = std::max(read, s.read_by);
    std::this_thread::sleep_until(std::min(read, last_key_ + kKeyReadTime));
    const Clock::time_point now = Clock::now();
    std::vector<Spare> left;
    for (const Spare& s : spare_) {
      if (s.sym == NoSymbol || !StillOurs(s)) continue;
      if (s.read_by > now) {
        left.push_back(s);
        continue;
      }
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, s.code, 1, &none, 1);
    }
    NoteLeftKeys(left);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  bool Inject(const KeyEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!event.unicode) {
      KeySym sym = VirtualKeySym(event.vk);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
      if (!code) return false;
      if (!event.up) Pressed();
      XTestFakeKeyEvent(display_, code, event.up ? False : True, CurrentTime);
      XFlush(display_);
      return true;
    }
    // A character is typed when its unit goes down, as WM_CHAR follows the key-down; the
    // key-up of a unit (either half of a pair included) has nothing left to type.
    if (event.up) return true;
    const uint16_t unit = event.unit;
    if (unit >= 0xD800 && unit < 0xDC00) {  // the first half waits for the second
      high_ = unit;
      return true;
    }
    uint32_t cp = unit;
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (!high_) return false;
      cp = 0x10000 + ((static_cast<uint32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00);
    }
    high_ = 0;
    const KeySym sym =
        (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0x100) ? cp : 0x01000000 | cp;
    KeyCode code = 0;
    // A character still on a spare key is typed there: its keymap has not changed.
    Spare* spare = Mapped(sym);
    if (!spare) {
      code = XKeysymToKeycode(display_, sym);
      // Only a key whose unshifted symbol it is types it without a modifier.
      if (code && XkbKeycodeToKeysym(display_, code, 0, 0) != sym) code = 0;
      if (!code) spare = Remap(sym);
    }
    if (spare) code = spare->code;
    if (!code) return false;
    const Clock::time_point read_by = Pressed();
    if (spare) spare->read_by = read_by;
    // The keyboard's locks and latches would apply to the key as to a typed one (Caps Lock
    // makes a capital of a small letter, a latched Shift the shifted symbol): they are lifted
    // around it and put back. The event keeps the state it was pressed with, so a client that
    // reads it late still reads the character.
    const Modifiers held = LiftModifiers();
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    RestoreModifiers(held);
    XSync(display_, False);
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Spare {
    KeyCode code;
    KeySym sym;                 // what it types now; NoSymbol while the keymap has nothing on it
    Clock::time_point read_by;  // when no press of it can still wait to be read
  };
  struct Modifiers {
    unsigned locked = 0;
    unsigned latched = 0;
  };

  // A key goes down: by when its client has read it, behind any keys still waiting.
  Clock::time_point Pressed() {
    last_key_ = Clock::now();
    read_by_ = std::max(last_key_ + kKeyReadTime, read_by_ + kKeyReadStep);
    return read_by_;
  }

  Modifiers LiftModifiers() {
    XkbStateRec state;
    if (!xkb_ || XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return {};
    Modifiers held{state.locked_mods, state.latched_mods};
    if (held.locked) XkbLockModifiers(display_, XkbUseCoreKbd, held.locked, 0);
    if (held.latched) XkbLatchModifiers(display_, XkbUseCoreKbd, held.latched, 0);
    return held;
  }
  void RestoreModifiers(const Modifiers& held) {
    if (held.locked) XkbLockModifiers(display_, XkbUseCoreKbd, held.locked, held.locked);
    if (held.latched) XkbLatchModifiers(display_, XkbUseCoreKbd, held.latched, held.latched);
  }

  static KeySym VirtualKeySym(uint16_t vk) {
    switch (vk) {
      case 0x08:
        return XK_BackSpace;
      case 0x09:
        return XK_Tab;
      case 0x0D:
        return XK_Return;
      case 0x1B:
        return XK_Escape;
      case 0x20:
        return XK_space;
      default:
        if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk | 0x20 * (vk >= 'A');
        return NoSymbol;
    }
  }

  Spare* Mapped(KeySym sym) {
    for (Spare& s : spare_)
      if (s.sym == sym) return &s;
    return nullptr;
  }

  // Whether the keymap still has on `s` what this injector put there (or nothing): another
  // program typing the same way may have taken the key meanwhile.
  bool StillOurs(const Spare& s) { return Holds(s, false); }
  // Whether the keymap has on `s` its character, as this injector maps one, and nothing else.
  bool Carries(const Spare& s) { return Holds(s, true); }
  bool Holds(const Spare& s, bool character) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, s.code, 1, &per);
    bool ours = syms != nullptr && (!character || (per > 0 && syms[0] == s.sym));
    for (int i = 0; ours && i < per; ++i) ours = syms[i] == NoSymbol || syms[i] == s.sym;
    if (syms) XFree(syms);
    return ours;
  }

  // The entries of the root window's note of left keys: keycode, keysym, read-by time each.
  std::vector<long> LeftKeys() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> entries;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), left_keys_, 0, 3 * 256, False,
                           XA_INTEGER, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_INTEGER && format == 32) {
      const long* items = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) entries.push_back(items[i] & 0xFFFFFFFFL);
      entries.resize(entries.size() / 3 * 3);
    }
    if (data) XFree(data);
    return entries;
  }
  void WriteLeftKeys(const std::vector<long>& entries) {
    const ::Window root = DefaultRootWindow(display_);
    if (entries.empty())
      XDeleteProperty(display_, root, left_keys_);
    else
      XChangeProperty(display_, root, left_keys_, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(entries.data()),
                      static_cast<int>(entries.size()));
  }

  // Spare keys an injector before this one left with a character: they are spare keys again,
  // kept until their presses are read as that one reckoned.
  void TakeBackLeftKeys() {
    XGrabServer(display_);  // the note is read and cleared as one
    const std::vector<long> entries = LeftKeys();
    std::vector<long> kept;  // a key whose character this one has on another stays noted
    const long now_s = static_cast<long>(std::time(nullptr));
    for (size_t i = 0; i < entries.size(); i += 3) {
      const long code = entries[i];
      const auto sym = static_cast<KeySym>(entries[i + 1]);
      Spare s{static_cast<KeyCode>(code), sym,
              Clock::now() + std::chrono::seconds(std::max(0L, entries[i + 2] - now_s))};
      // A key that holds something else now is not a left one any more.
      if (code < min_code_ || code > max_code_ || sym == NoSymbol || !Carries(s)) continue;
      if (Mapped(sym))
        kept.insert(kept.end(), entries.begin() + i, entries.begin() + i + 3);
      else
        spare_.push_back(s);
    }
    if (kept.size() != entries.size()) WriteLeftKeys(kept);
    XUngrabServer(display_);
    XSync(display_, False);
  }

  // Adds the spare keys this injector leaves with a character to the note, for the next one.
  void NoteLeftKeys(const std::vector<Spare>& left) {
    XGrabServer(display_);
    std::vector<long> entries;
    for (const Spare& s : left) {
      const auto wait = std::chrono::duration_cast<std::chrono::seconds>(s.read_by - Clock::now());
      entries.insert(entries.end(), {static_cast<long>(s.code), static_cast<long>(s.sym),
                                     static_cast<long>(std::time(nullptr) + wait.count() + 1)});
    }
    // The notes of keys this one never had stay.
    const std::vector<long> before = LeftKeys();
    for (size_t i = 0; i < before.size(); i += 3) {
      bool ours = false;
      for (const Spare& s : spare_) ours = ours || (s.code == before[i] && s.sym != NoSymbol);
      if (!ours) entries.insert(entries.end(), before.begin() + i, before.begin() + i + 3);
    }
    if (!entries.empty() || !before.empty()) WriteLeftKeys(entries);
    XUngrabServer(display_);
  }

  // A spare key for `sym`: never one whose last press may still wait to be read, as its
  // client would read the new character instead. The key that is free first goes first;
  // typing waits for it when none is free yet.
  Spare* Remap(KeySym sym) {
    while (!spare_.empty()) {
      Spare* first = &spare_.front();
      for (Spare& s : spare_)
        if (s.read_by < first->read_by) first = &s;
      if (first->sym != NoSymbol) std::this_thread::sleep_until(first->read_by);
      if (!StillOurs(*first)) {
        // Taken by another program: not a spare key any more.
        spare_.erase(spare_.begin() + (first - spare_.data()));
        continue;
      }
      // The symbol on both levels: a key with one symbol is read as a letter pair, so a
      // capital alone would type its small letter.
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(display_, first->code, 2, both, 1);
      XSync(display_, False);
      first->sym = sym;
      return first;
    }
    return nullptr;
  }

  std::mutex mutex_;
  Display* display_;
  bool xkb_ = false;
  int min_code_ = 8, max_code_ = 255;
  std::vector<Spare> spare_;
  Clock::time_point read_by_{};   // by when every key pressed so far has been read
  Clock::time_point last_key_{};  // none yet: the exit then waits for nothing
  Atom left_keys_ = 0;
  uint16_t high_ = 0;
};

std::mutex g_mutex;
std::shared_ptr<Recorder> g_recorder = std::make_shared<Recorder>();
std::shared_ptr<KeyInjector> g_injector;
bool g_display_tried = false;

std::shared_ptr<KeyInjector> Current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_injector) return g_injector;
  if (!g_display_tried) {
    g_display_tried = true;
    const char* display = std::getenv("DISPLAY");
    if (display && *display && !HeadlessAsked()) g_injector = MakeXTestInjector(display);
    if (g_injector) return g_injector;
  }
  return g_recorder;
}

}  // namespace

std::shared_ptr<KeyInjector> MakeXTestInjector(const std::string& display_name) {
  Display* display = internal::OpenXDisplay(display_name.c_str());
  if (!display) return nullptr;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_shared<XTestInjector>(display);
}

std::string KeyEventLine(const KeyEvent& event) {
  char line[32];
  if (event.unicode)
    std::snprintf(line, sizeof line, "unicode %04X", event.unit);
  else
    std::snprintf(line, sizeof line, "key %02X %s", event.vk, event.up ? "up" : "down");
  return line;
}

unsigned SendInput(unsigned count, const INPUT* inputs, int size) {
  if (!inputs || size != static_cast<int>(sizeof(INPUT))) return 0;
  std::shared_ptr<KeyInjector> injector = Current();
  unsigned sent = 0;
  for (unsigned i = 0; i < count; ++i) {
    const INPUT& in = inputs[i];
    if (in.type != INPUT_KEYBOARD) continue;
    KeyEvent event;
    event.unicode = (in.ki.dwFlags & KEYEVENTF_UNICODE) != 0;
    event.vk = event.unicode ? 0 : in.ki.wVk;
    event.unit = event.unicode ? in.ki.wScan : 0;
    event.up = (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
    if (injector->Inject(event)) ++sent;
  }
  return sent;
}

void keybd_event(uint8_t vk, uint8_t /*scan*/, uint32_t flags, uintptr_t /*extra*/) {
  KeyEvent event;
  event.vk = vk;
  event.up = (flags & KEYEVENTF_KEYUP) != 0;
  Current()->Inject(event);
}

void SetKeyInjector(std::shared_ptr<KeyInjector> injector) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_injector = std::move(injector);
  g_display_tried = true;
}

std::vector<KeyEvent> RecordedKeys() { return g_recorder->events(); }
void ClearRecordedKeys() { g_recorder->clear(); }

}  // namespace platform
