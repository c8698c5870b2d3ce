/*
 * Holds the tray's current usage, update and window objects, and the default behavior that is more
 * than an empty body. Each slot starts with a default object and owns whatever a setter moves in;
 * a null is ignored, so the accessors always have something to dereference. A setter destroys the
 * previous object and takes no lock, so it must not run while another thread uses the slot or a
 * reference from an accessor is still held.
 */
#include "TraySeams.h"

#include "ProcessLaunch.h"
#include "TrayRegistry.h"
#include "UsageReports.h"
#include "platform/message_loop.h"

namespace gantrel {

namespace {

std::unique_ptr<TrayUsage>& UsageSlot() {
  static std::unique_ptr<TrayUsage> slot(new TrayUsage);
  return slot;
}
std::unique_ptr<TrayUpdate>& UpdateSlot() {
  static std::unique_ptr<TrayUpdate> slot(new TrayUpdate);
  return slot;
}
std::unique_ptr<TrayWindow>& WindowSlot() {
  static std::unique_ptr<TrayWindow> slot(new TrayWindow);
  return slot;
}

const char kTrayWindowClass[] = "GantrelTrayWindow";

}  // namespace

std::string TrayUsage::MakeSessionId() { return usage::MakeSessionId(); }

bool TrayUpdate::IsUpdateAvailable() {
  uint32_t value = 0;
  // A value that is missing or cannot be read counts as no update.
  return TrayKey().ReadDword("updateAvailable", &value) == kRegOk && value != 0;
}

bool TrayUpdate::CheckUpdateNow() {
  if (IsProcessRunning(kVerscoutProgram)) return false;
  int accepted = 0;
  // The content of accepted is not looked at: the result is true whatever it holds.
  RunVerscout(&accepted);
  return true;
}

platform::HWND TrayWindow::Create() {
  platform::WNDCLASSEX window_class;
  window_class.lpszClassName = kTrayWindowClass;
  window_class.lpfnWndProc = [](platform::HWND hwnd, platform::UINT message,
                                platform::WPARAM wparam, platform::LPARAM lparam) {
    // Posting the quit message is what ends the GUI thread's message loop; without it the loop
    // would go on after the window is gone.
    if (message == platform::WM_DESTROY) {
      platform::PostQuitMessage(0);
      return platform::LRESULT{0};
    }
    return platform::DefWindowProc(hwnd, message, wparam, lparam);
  };
  platform::RegisterClassEx(window_class);
  hwnd_ = platform::CreateWindowEx(0, kTrayWindowClass, "Gantrel", platform::WS_POPUP, 0, 0, 0, 0);
  return hwnd_;
}

TrayUsage& Usage() { return *UsageSlot(); }
TrayUpdate& Update() { return *UpdateSlot(); }
TrayWindow& Window() { return *WindowSlot(); }
void SetTrayUsage(std::unique_ptr<TrayUsage> usage) {
  if (usage) UsageSlot() = std::move(usage);
}
void SetTrayUpdate(std::unique_ptr<TrayUpdate> update) {
  if (update) UpdateSlot() = std::move(update);
}
void SetTrayWindow(std::unique_ptr<TrayWindow> window) {
  if (window) WindowSlot() = std::move(window);
}

}  // namespace gantrel
