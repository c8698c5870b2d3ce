// The other process of the cross-process window tests.
//   window_peer serve <class> <title> <peer class>
//     makes a window, finds the peer by class, sends it WM_COPYDATA "hello from peer" (dwData
//     7, wParam = own window), then serves: 1125 answers wParam * 2; 1126 posts 1127 with
//     wParam + 1 back to the peer; WM_COPYDATA sends the payload reversed back and answers
//     its size; WM_CLOSE ends with exit code 3.
//   window_peer hang <class>   makes a window and never reads its messages
//   window_peer vanish <class> makes a window and ends without tidying up
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/window.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  HWND peer = nullptr;
  WNDCLASSEX wc;
  wc.lpszClassName = argv[2];
  wc.lpfnWndProc = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    switch (message) {
      case 1125:
        return wparam * 2;
      case 1126:
        PostMessage(peer, 1127, wparam + 1, 0);
        return 0;
      case WM_COPYDATA: {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        auto* bytes = static_cast<const uint8_t*>(cds->lpData);
        std::vector<uint8_t> reversed(bytes, bytes + cds->cbData);
        std::reverse(reversed.begin(), reversed.end());
        COPYDATASTRUCT back{cds->dwData + 1, static_cast<DWORD>(reversed.size()), reversed.data()};
        SendMessage(peer, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd),
                    reinterpret_cast<LPARAM>(&back));
        return cds->cbData;
      }
      case WM_DESTROY:
        PostQuitMessage(3);
        return 0;
      default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
  };
  if (!RegisterClassEx(wc)) return 2;
  HWND self = CreateWindowEx(0, argv[2], argc > 3 ? argv[3] : "", 0, 0, 0, 10, 10);
  if (!self) return 2;
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "vanish") _exit(0);
  if (mode != "serve" || argc < 5) return 2;
  peer = FindWindow(argv[4], nullptr);
  if (!peer) return 4;
  const char hello[] = "hello from peer";
  COPYDATASTRUCT cds{7, sizeof hello - 1, hello};
  if (SendMessage(peer, WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                  reinterpret_cast<LPARAM>(&cds)) != 1)
    return 5;
  return RunMessageLoop();
}
