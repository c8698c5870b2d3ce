#include "platform/send_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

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

class XTestInjector : public KeyInjector {
 public:
  explicit XTestInjector(Display* display) : display_(display) {
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, min_code_, max_code_ - min_code_ + 1, &per);
    for (int code = max_code_; map && code >= min_code_ && spare_.size() < 8; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min_code_) * per + i] == NoSymbol;
      if (empty) spare_.push_back(static_cast<KeyCode>(code));
    }
    if (map) XFree(map);
  }
  ~XTestInjector() override {
    for (const auto& [code, sym] : mapped_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, code, 1, &none, 1);
    }
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  bool Inject(const KeyEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!event.unicode) {
      KeySym sym = VirtualKeySym(event.vk);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
      if (!code) return false;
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
    KeyCode code = XKeysymToKeycode(display_, sym);
    // Only a key whose unshifted symbol it is types it without a modifier.
    if (code && XkbKeycodeToKeysym(display_, code, 0, 0) != sym) code = 0;
    if (!code) code = Remap(sym);
    if (!code) return false;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    return true;
  }

 private:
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
  // The spare keycodes in turn: the receiver reads a remapped key after it came, so a
  // mapping stays until its keycode's turn comes again, and a character still mapped is
  // typed on its key without a new mapping.
  KeyCode Remap(KeySym sym) {
    if (spare_.empty()) return 0;
    for (const auto& [code, mapped] : mapped_)
      if (mapped == sym) return code;
    KeyCode code = spare_[next_++ % spare_.size()];
    // The symbol on both levels: a key with one symbol is read as a letter pair, so a
    // capital alone would type its small letter.
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(display_, code, 2, both, 1);
    XSync(display_, False);
    mapped_[code] = sym;
    return code;
  }

  std::mutex mutex_;
  Display* display_;
  int min_code_ = 8, max_code_ = 255;
  std::vector<KeyCode> spare_;
  std::map<KeyCode, KeySym> mapped_;  // the spare keycodes given a symbol
  size_t next_ = 0;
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
    const char* headless = std::getenv("VANTREL_HEADLESS");
    if (display && *display && !(headless && std::strcmp(headless, "1") == 0))
      g_injector = MakeXTestInjector(display);
    if (g_injector) return g_injector;
  }
  return g_recorder;
}

}  // namespace

std::shared_ptr<KeyInjector> MakeXTestInjector(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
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
