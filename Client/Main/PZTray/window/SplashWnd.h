#pragma once
// The splash: a borderless picture with a running progress strip, from the tray's start
// until the front end reports that it has drawn itself ("render_over"), at most
// kShowLimitMs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/draw.h"
#include "platform/ui.h"
#include "platform/window.h"

namespace gantrel {
namespace traywindow {

class CSplashWnd {
 public:
  static constexpr platform::UINT kTimerId = 1024;
  static constexpr platform::UINT kTimerPeriodMs = 50;
  static constexpr int kStripTop = 266;
  // The longest the splash stays on screen: as long as start-up waits for the hub's port. A
  // front end that will never say "render_over" to this tray (one already drawn for a
  // tray that died, one that could not start) does not leave it over the screen.
  static constexpr uint64_t kShowLimitMs = 30000;

  virtual ~CSplashWnd();

  // The process's splash, or nullptr. Only the GUI thread uses what it returns.
  static CSplashWnd* Instance();

  platform::HWND window() const { return window_; }
  int current_frame() const { return current_frame_; }  // bitmap number, 146 to 163
  static int FrameCounter();                            // 0 to 17: the next frame

 private:
  friend void CreateSplash(const platform::ui::SkinSource* skin);
  friend void HideSplash();
  friend void DestroySplash();
  CSplashWnd() = default;

  bool Create(const platform::ui::SkinSource& skin);
  static platform::LRESULT WndProc(platform::HWND hwnd, platform::UINT message,
                                   platform::WPARAM wparam, platform::LPARAM lparam);
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam);
  void Advance();
  void Paint();
  platform::RECT StripRect() const;

  std::vector<platform::Bitmap32> bitmaps_;  // 145, then 146 to 163
  int current_frame_ = 0;
  int background_width_ = 0, background_height_ = 0;
  int strip_width_ = 0, strip_height_ = 0;
  platform::HWND window_ = nullptr;
  bool created_ = false;
  uint64_t shown_at_ = 0;  // tick count of the first frame shown; 0 before
  std::atomic<bool> hidden_for_good_{false};
};

// Start-up: makes the splash when there is none (pictures from `skin`, the window kit's
// skin when null) and hides it; the first timer tick of the message loop shows it. Without
// its pictures there is no splash and start-up goes on. GUI thread.
void CreateSplash(const platform::ui::SkinSource* skin = nullptr);
// "render_over", from any thread: stops the strip for good and hides the splash. Nothing
// when there is no splash.
void HideSplash();
// Destroys the splash window (end of the process, tests). GUI thread.
void DestroySplash();

}  // namespace traywindow
}  // namespace gantrel
