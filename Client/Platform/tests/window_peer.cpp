// The other process of the cross-process window tests.
//   window_peer serve <class> <title> <peer class>
//     makes a window, finds the peer by class, sends it WM_COPYDATA "hello from peer" (dwData
//     7, wParam = own window), then serves: 1125 answers wParam * 2; 1126 posts 1127 with
//     wParam + 1 back to the peer; WM_COPYDATA sends the payload reversed back and answers
//     its size; WM_CLOSE ends with exit code 3.
//   window_peer hang <class>   makes a window and never reads its messages
//   window_peer vanish <class> makes a window and ends without tidying up
//   window_peer post <hwnd> <message> <wparam> [<lparam>]  posts once; exit code 0 when
//                                    PostMessage said so
// Hostile peers, speaking the socket protocol by hand (each makes RuntimeDir()/ready-<pid>
// once it holds its connection or socket in the state described):
//   window_peer silent <hwnd>        connects to the window and never writes; exit code 0
//                                    when the window drops the connection
//   window_peer trickle <hwnd> <message> <go file>
//                                    posts one byte at a time, holding back the last byte
//                                    until <go file> exists; exit code 0 when answered "done"
//   window_peer noreader <hwnd> <message>  sends a message and never reads the answer
//   window_peer mute <class>         makes a window whose socket takes connections, answers
//                                    one byte of a reply and nothing more
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/window.h"

using namespace platform;

namespace {

// The wire format of window_ipc.cpp.
struct Frame {
  uint32_t magic = 0x314D5756;
  uint32_t kind;  // 1 post, 2 send
  uint64_t hwnd;
  uint32_t message;
  uint32_t has_copydata = 0;
  int64_t wparam = 0;
  int64_t lparam = 0;
  uint64_t copy_data = 0;
  uint32_t size = 0;
  uint32_t reserved = 0;
};

std::string SocketPath(long hwnd) {
  return RuntimeDir() + "/windows/" + std::to_string(hwnd) + ".sock";
}

// A path longer than an address holds goes through a descriptor of its folder, as the
// platform's own windows do (left open: this program is short-lived).
sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string reachable = path;
  if (path.size() >= sizeof addr.sun_path) {
    const size_t slash = path.rfind('/');
    const int folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    reachable = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
  }
  std::strncpy(addr.sun_path, reachable.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

int ConnectTo(long hwnd) {
  sockaddr_un addr = Address(SocketPath(hwnd));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(6);
  return fd;
}

void MarkReady() {
  std::string path = RuntimeDir() + "/ready-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "w");
  if (f) std::fclose(f);
}

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

int HostileClient(const std::string& mode, int argc, char** argv) {
  long hwnd = std::stol(argv[2]);
  int fd = ConnectTo(hwnd);
  if (mode == "silent") {
    MarkReady();
    char c;
    return read(fd, &c, 1) == 0 ? 0 : 9;  // 0 once the window has dropped the connection
  }
  if (argc < 4) return 2;
  Frame frame;
  frame.kind = mode == "noreader" ? 2 : 1;
  frame.hwnd = static_cast<uint64_t>(hwnd);
  frame.message = static_cast<uint32_t>(std::stoul(argv[3]));
  frame.wparam = 77;
  auto* bytes = reinterpret_cast<const char*>(&frame);
  if (mode == "noreader") {
    if (write(fd, bytes, sizeof frame) != static_cast<ssize_t>(sizeof frame)) return 7;
    MarkReady();
    SleepForever();
  }
  if (mode != "trickle" || argc < 5) return 2;
  for (size_t i = 0; i + 1 < sizeof frame; ++i) {
    if (write(fd, bytes + i, 1) != 1) return 7;
    usleep(2000);
  }
  MarkReady();
  while (access(argv[4], F_OK) != 0) usleep(10000);
  if (write(fd, bytes + sizeof frame - 1, 1) != 1) return 7;
  struct {
    uint32_t magic, status;
    int64_t result;
  } reply{};
  return read(fd, &reply, sizeof reply) == static_cast<ssize_t>(sizeof reply) && reply.status == 0
             ? 0
             : 8;
}

// Takes the place of the window's own listener: accepts, reads, answers one byte of a
// reply and keeps every connection open without another word.
[[noreturn]] void MuteServer(HWND self) {
  std::string path = SocketPath(HandleToLong(self));
  unlink(path.c_str());
  sockaddr_un addr = Address(path);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0)
    _exit(6);
  std::vector<int> kept;
  MarkReady();
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    char buffer[64];
    if (read(conn, buffer, sizeof buffer) > 0 && write(conn, "V", 1) != 1) _exit(7);
    kept.push_back(conn);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "silent" || mode == "trickle" || mode == "noreader")
    return HostileClient(mode, argc, argv);
  if (mode == "post") {
    if (argc < 5) return 2;
    return PostMessage(LongToHandle(std::stol(argv[2])), static_cast<UINT>(std::stoul(argv[3])),
                       std::stol(argv[4]), argc > 5 ? std::stol(argv[5]) : 0)
               ? 0
               : 1;
  }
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
  if (mode == "mute") MuteServer(self);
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
