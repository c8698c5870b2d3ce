// "hh.exe", the help viewer: hands its argument to the shell opener and keeps the help
// window until it is asked to close (its system menu's close, WM_CLOSE, or a stop signal).
#include <string>

#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/window.h"

namespace {
constexpr char kHelpTitle[] = "Lumora互动英语教师版 帮助中心";
}

int main(int argc, char** argv) {
  platform::StopSignals stop_signals;
  platform::WNDCLASSEX wc;
  wc.lpszClassName = "HH Parent";
  wc.lpfnWndProc = [](platform::HWND hwnd, platform::UINT message, platform::WPARAM wparam,
                      platform::LPARAM lparam) -> platform::LRESULT {
    if ((message == platform::WM_SYSCOMMAND && wparam == platform::SC_CLOSE) ||
        message == platform::WM_CLOSE) {
      platform::DestroyWindow(hwnd);
      return 0;
    }
    if (message == platform::WM_DESTROY) platform::PostQuitMessage(0);
    return platform::DefWindowProc(hwnd, message, wparam, lparam);
  };
  platform::RegisterClassEx(wc);
  platform::HWND window = platform::CreateWindowEx(
      0, wc.lpszClassName, kHelpTitle, platform::WS_OVERLAPPEDWINDOW, 100, 100, 800, 600);
  if (!window) return 1;
  platform::ShowWindow(window, platform::SW_SHOWNORMAL);
  if (stop_signals.Arm(window, platform::WM_CLOSE)) return 0;
  if (argc > 1) platform::ShellExecute("open", argv[1], "", "", false);
  return platform::RunMessageLoop();
}
