#pragma once
// The exit confirmation: a window-kit frame built from "confirm.xml" in the tray's skin.
// Close, Cancel, Escape and the system close only hide it; OK and Enter end the tray.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui_frame.h"

namespace gantrel {
namespace traywindow {

class CConfirmFrameWnd : public platform::ui::FrameWindow {
 public:
  // `on_exit` runs on OK or Enter: the exit sequence, closing this window, the end of the
  // tray window;
  // `on_final` when the window has gone (the object is deleted right after it). `skin`:
  // where "confirm.xml" comes from; the window kit's skin when null.
  CConfirmFrameWnd(std::function<void()> on_exit, std::function<void()> on_final,
                   std::shared_ptr<platform::ui::SkinSource> skin = nullptr);

  std::string GetWindowClassName() const override { return "ConfirmWndClass"; }
  std::string GetSkinFile() const override;
  std::shared_ptr<platform::ui::SkinSource> GetSkinSource() const override;
  // A missing or broken layout leaves an empty window rather than none.
  std::unique_ptr<platform::ui::Control> BuildRoot(std::string* error) override;
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void OnFinalMessage(platform::HWND hwnd) override;
  void Notify(const platform::ui::Notification& n) override;

  platform::ui::Control* close_button() const { return close_btn_; }
  platform::ui::Control* ok_button() const { return ok_btn_; }
  platform::ui::Control* cancel_button() const { return cancel_btn_; }

 private:
  void OnFrameCreated() override;
  void OnSystemClose() override { ShowWindow(false); }
  void Exit();

  std::function<void()> on_exit_, on_final_;
  std::shared_ptr<platform::ui::SkinSource> skin_;
  platform::ui::Control* close_btn_ = nullptr;
  platform::ui::Control* ok_btn_ = nullptr;
  platform::ui::Control* cancel_btn_ = nullptr;
};

}  // namespace traywindow
}  // namespace gantrel
