#include "SplashWnd.h"

#include <mutex>

#include "TrayResources.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/screen.h"

namespace gantrel {
namespace traywindow {

namespace {

const char kSplashClass[] = "SplashWnd";
// Posted by HideSplash, so the hiding happens on the splash's own thread.
constexpr platform::UINT kHideMessage = platform::WM_APP + 0x145;

std::recursive_mutex& SplashMutex() {
  static std::recursive_mutex mu;
  return mu;
}
CSplashWnd*& SplashPointer() {
  static CSplashWnd* splash = nullptr;
  return splash;
}
int g_frame_counter = 0;  // GUI thread only

}  // namespace

CSplashWnd::~CSplashWnd() = default;

CSplashWnd* CSplashWnd::Instance() {
  std::lock_guard<std::recursive_mutex> lock(SplashMutex());
  return SplashPointer();
}

int CSplashWnd::FrameCounter() { return g_frame_counter; }

platform::RECT CSplashWnd::StripRect() const {
  int left = (background_width_ - strip_width_) / 2;
  return platform::RECT{left, kStripTop, left + strip_width_, kStripTop + strip_height_};
}

bool CSplashWnd::Create(const platform::ui::SkinSource& skin) {
  bitmaps_.resize(1 + kSplashFrameCount);
  for (int i = 0; i <= kSplashFrameCount; ++i) {
    if (!skin.LoadImage(BitmapFileName(kBitmapSplashBackground + i), &bitmaps_[i])) return false;
  }
  current_frame_ = kBitmapSplashFirstFrame;
  background_width_ = bitmaps_[0].width();
  background_height_ = bitmaps_[0].height();
  strip_width_ = bitmaps_[1].width();
  strip_height_ = bitmaps_[1].height();

  platform::WNDCLASSEX existing;
  if (!platform::GetClassInfoEx(kSplashClass, &existing)) {
    platform::WNDCLASSEX wc;
    wc.lpszClassName = kSplashClass;
    wc.lpfnWndProc = &CSplashWnd::WndProc;
    wc.hIcon = kIconLarge;
    if (!platform::RegisterClassEx(wc)) return false;
  }
  platform::RECT work = platform::GetWorkArea();
  int x = (work.left + work.right - background_width_) / 2;
  int y = (work.top + work.bottom - background_height_) / 2;
  // Named, and kept out of the task bar: panels list it by its name while it shows.
  window_ = platform::CreateWindowEx(platform::WS_EX_TOOLWINDOW, kSplashClass, kTrayTip,
                                     platform::WS_POPUP | platform::WS_VISIBLE, x, y,
                                     background_width_, background_height_, nullptr, 0, this);
  created_ = window_ != nullptr;
  return created_;
}

platform::LRESULT CSplashWnd::WndProc(platform::HWND hwnd, platform::UINT message,
                                      platform::WPARAM wparam, platform::LPARAM lparam) {
  CSplashWnd* self;
  if (message == platform::WM_NCCREATE) {
    auto* cs = reinterpret_cast<platform::CREATESTRUCT*>(lparam);
    self = static_cast<CSplashWnd*>(cs->lpCreateParams);
    platform::SetWindowLongPtr(hwnd, platform::GWLP_USERDATA,
                               reinterpret_cast<platform::LONG_PTR>(self));
    if (self) self->window_ = hwnd;
  } else {
    self = reinterpret_cast<CSplashWnd*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
  }
  if (!self) return platform::DefWindowProc(hwnd, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

platform::LRESULT CSplashWnd::HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                            platform::LPARAM lparam) {
  switch (message) {
    case platform::WM_CREATE:
      platform::SetTimer(window_, kTimerId, kTimerPeriodMs);
      return 0;
    case platform::WM_TIMER:
      if (static_cast<platform::UINT>(wparam) == kTimerId) Advance();
      return 0;
    case platform::WM_PAINT:
      Paint();
      return 0;
    case kHideMessage:
      platform::ShowWindow(window_, platform::SW_HIDE);
      return 0;
    case platform::WM_NCDESTROY: {
      platform::HWND hwnd = window_;
      platform::SetWindowLongPtr(hwnd, platform::GWLP_USERDATA, 0);
      platform::LRESULT r = platform::DefWindowProc(hwnd, message, wparam, lparam);
      if (created_) {
        std::lock_guard<std::recursive_mutex> lock(SplashMutex());
        if (SplashPointer() == this) SplashPointer() = nullptr;
        delete this;
      } else {
        window_ = nullptr;  // creation failed: CreateSplash deletes the object
      }
      return r;
    }
    default:
      return platform::DefWindowProc(window_, message, wparam, lparam);
  }
}

void CSplashWnd::Advance() {
  // A tick that was already queued when the splash was hidden for good must not show it.
  if (hidden_for_good_) return;
  const uint64_t now = platform::GetTickCount64();
  if (!shown_at_) {
    shown_at_ = now ? now : 1;
  } else if (now - shown_at_ >= kShowLimitMs) {
    hidden_for_good_ = true;
    platform::KillTimer(window_, kTimerId);
    platform::ShowWindow(window_, platform::SW_HIDE);
    return;
  }
  if (!platform::IsWindowVisible(window_))
    platform::ShowWindow(window_, platform::SW_SHOWNOACTIVATE);
  current_frame_ = kBitmapSplashFirstFrame + g_frame_counter;
  g_frame_counter = (g_frame_counter + 1) % kSplashFrameCount;
  platform::RECT strip = StripRect();
  platform::InvalidateRect(window_, &strip, true);
}

void CSplashWnd::Paint() {
  platform::PAINTSTRUCT ps;
  platform::Bitmap32* surface = platform::BeginPaint(window_, &ps);
  if (surface) {
    const platform::Bitmap32& background = bitmaps_[0];
    platform::Blit(surface, 0, 0, background,
                   platform::RECT{0, 0, background_width_, background_height_});
    int index = current_frame_ - kBitmapSplashBackground;
    if (index >= 1 && index <= kSplashFrameCount) {
      platform::RECT strip = StripRect();
      platform::Blit(surface, strip.left, strip.top, bitmaps_[index],
                     platform::RECT{0, 0, strip_width_, strip_height_});
    }
  }
  platform::EndPaint(window_, &ps);
}

void CreateSplash(const platform::ui::SkinSource* skin) {
  std::lock_guard<std::recursive_mutex> lock(SplashMutex());
  if (!SplashPointer()) {
    std::shared_ptr<platform::ui::SkinSource> kit_skin;
    if (!skin) {
      kit_skin = platform::ui::DefaultSkin();
      skin = kit_skin.get();
    }
    auto* splash = new CSplashWnd;
    if (skin && splash->Create(*skin)) {
      SplashPointer() = splash;
      g_frame_counter = 0;
    } else {
      delete splash;
    }
  }
  if (CSplashWnd* splash = SplashPointer())
    platform::ShowWindow(splash->window_, platform::SW_HIDE);
}

void HideSplash() {
  std::lock_guard<std::recursive_mutex> lock(SplashMutex());
  CSplashWnd* splash = SplashPointer();
  if (!splash) return;
  splash->hidden_for_good_ = true;
  // Timers may be killed from any thread; the hiding itself is posted to the GUI thread,
  // which may be busy (a waited-for check program) while this connection thread goes on.
  platform::KillTimer(splash->window_, CSplashWnd::kTimerId);
  platform::PostMessage(splash->window_, kHideMessage, 0, 0);
}

void DestroySplash() {
  platform::HWND hwnd = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(SplashMutex());
    if (CSplashWnd* splash = SplashPointer()) hwnd = splash->window_;
  }
  if (hwnd) platform::DestroyWindow(hwnd);
}

}  // namespace traywindow
}  // namespace gantrel
