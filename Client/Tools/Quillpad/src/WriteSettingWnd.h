#pragma once
// The pad's settings pop-up: mouse or touch pad, one character or written over one another,
// gestures on or off. It keeps nothing itself: OK hands the choice to the writing window.
#include "DlgBaseFrameWnd.h"

namespace quillpad {

class CWriteFrameWnd;

constexpr platform::UINT CMD_MORE_SETTINGS = 1084;
constexpr char kSettingWndClass[] = "WriteSettingFrameWnd";
constexpr char kSettingWndTitle[] = "Writing SettingFrameWnd";

class CWriteSettingWnd : public CDlgBaseFrameWnd {
 public:
  CWriteSettingWnd(CWriteFrameWnd* owner, int input_device, int overlap, bool owner_deletes);
  ~CWriteSettingWnd() override = default;

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  platform::LRESULT MessageHandler(platform::UINT message, platform::WPARAM wparam,
                                   platform::LPARAM lparam, bool& handled) override;
  void Notify(const platform::ui::Notification& n) override;
  void Init() override;
  int GetOverlap() const { return overlap_; }

 private:
  platform::ui::Option* FindOption(const char* name, const char* error);

  int input_device_;
  int overlap_;
  bool gesture_ = false;
  CWriteFrameWnd* owner_;
  platform::ui::Option* m_pOptionUIInputDeviceMouse = nullptr;
  platform::ui::Option* m_pOptionUIInputDeviceTouchpad = nullptr;
  platform::ui::Option* m_pOptionUISingle = nullptr;
  platform::ui::Option* m_pOptionUIOverlop = nullptr;
  platform::ui::Option* m_pOptionUIGusture = nullptr;
};

}  // namespace quillpad
