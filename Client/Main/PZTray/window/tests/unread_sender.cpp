// Test helper: posts WM_USER_YUNHASMSG (1125) with the count in lParam to the window of
// class "PZTRAY", as the cloud-message program does. Exit 0 when posted, 1 when not found.
#include <cstdlib>

#include "platform/window.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::HWND tray = platform::FindWindow("PZTRAY", nullptr);
  if (!tray) return 1;
  return platform::PostMessage(tray, 1125, 0, std::atol(argv[1])) ? 0 : 1;
}
