// Test build only: the pad as it ships, with the keys it types written to "keys.log" beside
// the program (one KeyEventLine a line), so that a test of the whole program reads what it
// typed. Where the pad would type on an X display, it still does, and nothing is written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "App.h"
#include "platform/paths.h"
#include "platform/send_input.h"

namespace {

class LoggedKeys : public platform::KeyInjector {
 public:
  LoggedKeys(std::string path, std::shared_ptr<platform::KeyInjector> display)
      : path_(std::move(path)), display_(std::move(display)) {}
  bool Inject(const platform::KeyEvent& event) override {
    if (display_) return display_->Inject(event);
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* f = std::fopen(path_.c_str(), "ae");
    if (!f) return false;
    std::fprintf(f, "%s\n", platform::KeyEventLine(event).c_str());
    std::fclose(f);
    return true;
  }

 private:
  std::mutex mutex_;
  const std::string path_;
  const std::shared_ptr<platform::KeyInjector> display_;
};

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  const char* headless = std::getenv("VANTREL_HEADLESS");
  std::shared_ptr<platform::KeyInjector> on_display;
  if (display && *display && !(headless && std::strcmp(headless, "1") == 0))
    on_display = platform::MakeXTestInjector(display);
  platform::SetKeyInjector(std::make_shared<LoggedKeys>(
      platform::JoinPath(platform::ExeDir(), "keys.log"), std::move(on_display)));
  return quillpad::QuillpadMain();
}
