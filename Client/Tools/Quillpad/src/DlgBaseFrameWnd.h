#pragma once
// The pad's window base: loads its skin when created, turns the disabled window's cursor
// requests into mouse messages, lets the caption drag it, keeps it inside the work area,
// never activates on a click and rounds its corners.
#include <memory>
#include <string>

#include "platform/ui.h"
#include "platform/window.h"

namespace quillpad {

namespace CWindowsUtils {
// The work area of the monitor that holds the window.
platform::RECT getMonitorRect(platform::HWND hwnd);
// Places the top-left corner at (x, y) kept inside `bounds`, top-most, with `flags`.
int BoundMove(int x, int y, platform::HWND hwnd, const platform::RECT& bounds,
              platform::UINT flags);
void setTopMost(platform::HWND hwnd, platform::UINT flags);
}  // namespace CWindowsUtils

// A container whose content is the skin file "ComputerExamine.xml".
class ComputerExamineUI : public platform::ui::Container {
 public:
  ComputerExamineUI();
};

// Makes a ComputerExamineUI for the tag "ComputerExamine", nothing for other tags.
class CDialogBuilderCallbackEx {
 public:
  std::unique_ptr<platform::ui::Control> CreateControl(const std::string& tag);
};

class CDlgBaseFrameWnd : public platform::ui::Window, public platform::ui::IMessageFilterUI {
 public:
  CDlgBaseFrameWnd(bool owner_deletes, std::string skin_file, std::string class_name,
                   platform::UINT class_style);
  ~CDlgBaseFrameWnd() override;

  std::string GetWindowClassName() const override;
  platform::UINT GetClassStyle() const;
  const std::string& GetSkin() const;
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void OnFinalMessage(platform::HWND hwnd) override;
  platform::LRESULT MessageHandler(platform::UINT message, platform::WPARAM wparam,
                                   platform::LPARAM lparam, bool& handled) override;
  void Notify(const platform::ui::Notification& n) override { (void)n; }

  virtual bool IsDragging() const { return dragging_; }
  virtual void Init();
  virtual platform::LRESULT OnCreate();
  virtual platform::LRESULT OnSize();
  bool IsMinimized() const { return m_isMinimized; }
  virtual void minWnd();
  virtual void restoreWnd(const platform::RECT* restore_rc = nullptr,
                          platform::HWND insert_after = nullptr, platform::UINT flags = 0);
  virtual platform::LRESULT HitTestAt(platform::POINT screen);
  virtual void OnDragStart(platform::POINT client);
  virtual void OnDragMove();
  virtual void OnDragEnd();
  void BoundMove(int x, int y);
  void BoundMove();
  void setTopMost();
  const platform::RECT& draw_bounds() const { return m_drawBounds; }

 protected:
  bool owner_deletes_;
  std::string class_name_;
  platform::UINT class_style_;
  std::string skin_file_;
  bool m_isMinimized = false;
  platform::RECT restore_rect_;
  bool dragging_ = false;
  platform::POINT drag_start_;
  platform::RECT drag_start_rect_;
  platform::RECT m_drawBounds;
};

}  // namespace quillpad
