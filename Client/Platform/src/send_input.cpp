#include "platform/send_input.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

class Recorder : public KeyInjector {
 public:
  bool Inject(const KeyEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    if (const char* path = std::getenv("VANTREL_KEYS_LOG"); path && *path) {
      if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", KeyEventLine(event).c_str());
        std::fclose(f);
      }
    }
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

std::mutex g_mutex;
std::shared_ptr<Recorder> g_recorder = std::make_shared<Recorder>();
std::shared_ptr<KeyInjector> g_injector;

std::shared_ptr<KeyInjector> Current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_injector) return g_injector;
  return g_recorder;
}

}  // namespace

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
}

std::vector<KeyEvent> RecordedKeys() { return g_recorder->events(); }
void ClearRecordedKeys() { g_recorder->clear(); }

}  // namespace platform
