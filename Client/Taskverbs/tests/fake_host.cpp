#include "fake_host.h"

#include <map>
#include <mutex>

#include "platform/paths.h"
#include "platform/text.h"

namespace tvtest {

namespace {
std::mutex g_seen_mu;
std::map<platform::HWND, std::vector<FakeForm::Seen>> g_seen;

platform::LRESULT FormProc(platform::HWND h, platform::UINT m, platform::WPARAM w,
                           platform::LPARAM l) {
  {
    // The lock ends before DefWindowProc, which can send further messages to this same procedure;
    // holding the non-recursive mutex there would deadlock.
    std::lock_guard<std::mutex> lock(g_seen_mu);
    g_seen[h].push_back({m, w, l});
  }
  return platform::DefWindowProc(h, m, w, l);
}
}  // namespace

FakeForm::FakeForm(const std::string& class_name) : class_name_(class_name) {
  platform::WNDCLASSEX wc;
  wc.lpszClassName = class_name_.c_str();
  wc.lpfnWndProc = &FormProc;
  platform::RegisterClassEx(wc);
  hwnd_ = platform::CreateWindowEx(0, class_name_, "test form", platform::WS_OVERLAPPEDWINDOW,
                                   platform::CW_USEDEFAULT, platform::CW_USEDEFAULT, 640, 480);
  if (hwnd_) platform::ShowWindow(hwnd_, platform::SW_SHOW);
}

FakeForm::~FakeForm() {
  if (hwnd_ && platform::IsWindow(hwnd_)) platform::DestroyWindow(hwnd_);
  // Taken only after DestroyWindow, whose messages pass through FormProc and need this mutex.
  // Erasing last also drops what destruction itself recorded.
  std::lock_guard<std::mutex> lock(g_seen_mu);
  g_seen.erase(hwnd_);
}

std::vector<FakeForm::Seen> FakeForm::seen() const {
  std::lock_guard<std::mutex> lock(g_seen_mu);
  auto it = g_seen.find(hwnd_);
  return it == g_seen.end() ? std::vector<Seen>() : it->second;
}

FakeApplication::FakeApplication(std::string exe, bool with_form)
    : exe_(std::move(exe)),
      main_thread_(static_cast<platform::DWORD>(platform::GetCurrentThreadId())) {
  if (with_form) form_ = std::make_unique<FakeForm>();
}

FakeApplication::~FakeApplication() = default;

void FakeApplication::ProcessMessages() {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    if (msg.message == platform::WM_QUIT) {
      terminated_ = true;
      break;
    }
    platform::TranslateMessage(&msg);
    platform::DispatchMessage(&msg);
  }
}

ScopedHost::ScopedHost(const std::string& host_dir, bool with_form)
    : host_dir_(host_dir), app_(host_dir + "/KelmBook", with_form) {
  platform::CreateDirectories(bin_dir());
  taskverbs::SetApplication(&app_);
}

ScopedHost::~ScopedHost() { taskverbs::SetApplication(nullptr); }

struct EventLog::State {
  mutable std::mutex mu;
  std::vector<std::string> events;
};

EventLog::EventLog() : state_(std::make_shared<State>()) {}

taskverbs::TInvokeScriptEvent EventLog::Hook() {
  // The hook holds its own share of the state, not `this`, so it may outlive the EventLog.
  std::shared_ptr<State> state = state_;
  return [state](const std::u16string& fn, const std::u16string& text) {
    std::lock_guard<std::mutex> lock(state->mu);
    // A call to another function is logged as "?" plus its name, so it shows up in the test's
    // comparison.
    state->events.push_back(fn == u"onClientInvoked" ? platform::Utf16ToUtf8(text)
                                                     : "?" + platform::Utf16ToUtf8(fn));
    return std::u16string();
  };
}

std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->events;
}

size_t EventLog::Count() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->events.size();
}

}  // namespace tvtest
