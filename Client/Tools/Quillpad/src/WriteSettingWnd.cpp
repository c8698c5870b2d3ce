/*
 * Fills the settings pop-up's options from the values given at construction and from the
 * process-wide gesture switch, then turns button clicks into messages for the parent window. Init
 * has to look the options up before Notify can read them, since both work through the same
 * pointers, which are null until then. The selected options are read back only on OK, which writes
 * the gesture switch directly and posts the device and mode; closing or cancelling drops them.
 */
#include "WriteSettingWnd.h"

#include "HWRecognize.h"
#include "LogAdditions.h"
#include "WriteFrameWnd.h"
#include "logger/logger.h"

namespace quillpad {

using namespace platform;

namespace {
constexpr UINT CS_IME = 0x10000;
}  // namespace

CWriteSettingWnd::CWriteSettingWnd(CWriteFrameWnd* owner, int input_device, int overlap,
                                   bool owner_deletes)
    : CDlgBaseFrameWnd(owner_deletes, "handwriting_setting.xml", kSettingWndClass, CS_IME),
      input_device_(input_device),
      overlap_(overlap),
      owner_(owner) {}

LRESULT CWriteSettingWnd::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return CDlgBaseFrameWnd::HandleMessage(message, wparam, lparam);
}

LRESULT CWriteSettingWnd::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam,
                                         bool& handled) {
  return CDlgBaseFrameWnd::MessageHandler(message, wparam, lparam, handled);
}

// A missing option is logged, if a logger is set, and comes back as null, so callers test the
// pointer before using it.
ui::Option* CWriteSettingWnd::FindOption(const char* name, const char* error) {
  auto* option = manager_.Find<ui::Option>(name);
  if (!option && g_log_impl.load()) log_error("%s", error);
  return option;
}

void CWriteSettingWnd::Init() {
  m_pOptionUIInputDeviceMouse =
      FindOption("OptionUIInputDeviceMouse", " | FindControl m_pOptionUIInputDeviceMouse error");
  m_pOptionUIInputDeviceTouchpad = FindOption(
      "OptionUIInputDeviceTouchpad", " | FindControl m_pOptionUIInputDeviceTouchpad error");
  m_pOptionUISingle =
      FindOption("OptionUISingle", "CWriteSettingWnd::Init | FindControl m_pOptionUISingle error");
  m_pOptionUIOverlop = FindOption("OptionUIOverlop",
                                  "CWriteSettingWnd::Init | FindControl m_pOptionUIOverlop error");
  m_pOptionUIGusture = FindOption("OptionUIGusture",
                                  "CWriteSettingWnd::Init | FindControl m_pOptionUIGusture error");
  gesture_ = g_bGestureSwitch.load();
  // A layout without one of them is not supported; it is logged above and left alone here.
  if (m_pOptionUIGusture) m_pOptionUIGusture->Selected(gesture_, false);
  if (ui::Option* mode = overlap_ ? m_pOptionUIOverlop : m_pOptionUISingle)
    mode->Selected(true, false);
  // Any device value other than TouchPad selects the mouse option.
  if (ui::Option* device =
          input_device_ == TouchPad ? m_pOptionUIInputDeviceTouchpad : m_pOptionUIInputDeviceMouse)
    device->Selected(true, false);
  CDlgBaseFrameWnd::Init();
}

void CWriteSettingWnd::Notify(const ui::Notification& n) {
  if (n.type != "click" || !n.sender) return;
  const std::string& name = n.sender->GetName();
  HWND parent = GetParent(hwnd_);
  if (name == "closebutton" || name == "ButtonUCancel") {
    owner_->CloseSettings();
  } else if (name == "ButtonUIOK") {
    // An option the layout lacks reads as not selected, so OK then turns gestures off.
    g_bGestureSwitch = m_pOptionUIGusture && m_pOptionUIGusture->IsSelected();
    const bool touch =
        m_pOptionUIInputDeviceTouchpad && m_pOptionUIInputDeviceTouchpad->IsSelected();
    const bool single = m_pOptionUISingle && m_pOptionUISingle->IsSelected();
    // Touch pad with single character posts (1, 0); mouse with written over posts (0, 1). Being
    // posted, it is handled only after this handler returns.
    PostMessage(parent, WM_SET_WRITE_MODE, touch ? 1 : 0, single ? 0 : 1);
    owner_->CloseSettings();
  } else if (name == "ButtonUIMoreSetting") {
    PostMessage(parent, WM_MORE_SETTINGS, CMD_MORE_SETTINGS, 0);
    owner_->CloseSettings();
  }
}

}  // namespace quillpad
