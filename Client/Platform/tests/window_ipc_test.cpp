// Windows of two real processes talking over their sockets: FindWindow, PostMessage,
// SendMessage(Timeout) and WM_COPYDATA, and the clean-up after a process that vanished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/window.h"
#include "temp_dir.h"

namespace platform {
namespace {

const std::string kPeer = std::string(TEST_HELPER_DIR) + "/platform_window_peer";

struct Received {
  UINT message;
  WPARAM wparam;
  uintptr_t copy_data = 0;
  std::string payload;
};

class WindowIpcTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-winipc"};
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    runtime_ = temp_.path() + subfolder_;
    std::filesystem::create_directories(runtime_);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);  // the child inherits it
    setenv("VANTREL_DEBUG_OUTPUT", "1", 1);          // socket failures explain themselves
    WNDCLASSEX wc;
    wc.lpszClassName = "IpcTestHost";
    wc.lpfnWndProc = [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        received_.push_back({message, wparam, cds->dwData,
                             std::string(static_cast<const char*>(cds->lpData), cds->cbData)});
        return 1;
      }
      if (message == 1127 || message == 1130 || message == 1131)
        received_.push_back({message, wparam, 0, ""});
      return DefWindowProc(hwnd, message, wparam, lparam);
    };
    RegisterClassEx(wc);
    host_ = CreateWindowEx(0, "IpcTestHost", "host", 0, 0, 0, 10, 10);
    ASSERT_TRUE(host_);
  }
  void TearDown() override {
    for (auto& child : children_) TerminateProcess(child.pid, 2000);
    DestroyWindow(host_);
    UnregisterClass("IpcTestHost");
  }
  ProcessHandle Start(const std::vector<std::string>& args) {
    ProcessHandle child;
    std::string error;
    EXPECT_TRUE(CreateProcess(kPeer, args, StartOptions{}, &child, &error)) << error;
    children_.push_back(child);
    return child;
  }
  bool WaitFor(const std::function<bool()>& done) { return PumpMessagesUntil(done, 20000); }
  // Hostile peers say when they hold their connection or socket as their mode describes.
  bool WaitReady(const ProcessHandle& child) {
    std::string marker = runtime_ + "/vantrel/ready-" + std::to_string(child.pid);
    return WaitFor([&] { return std::filesystem::exists(marker); });
  }
  bool Got(UINT message, WPARAM* wparam = nullptr) {
    for (const Received& r : received_) {
      if (r.message != message) continue;
      if (wparam) *wparam = r.wparam;
      return true;
    }
    return false;
  }

  std::string subfolder_;  // of the temporary folder, the runtime folder
  std::string runtime_;
  HWND host_ = nullptr;
  std::vector<Received> received_;
  std::vector<ProcessHandle> children_;
};

TEST_F(WindowIpcTest, TwoProcessesExchangeMessagesAndData) {
  ProcessHandle child = Start({"serve", "IpcPeer", "Peer 窗口", "IpcTestHost"});
  ASSERT_TRUE(WaitFor([&] { return !received_.empty(); }));

  // The peer found us by class and sent its greeting with its own handle.
  ASSERT_EQ(received_[0].message, WM_COPYDATA);
  EXPECT_EQ(received_[0].payload, "hello from peer");
  EXPECT_EQ(received_[0].copy_data, 7u);
  HWND peer = reinterpret_cast<HWND>(received_[0].wparam);
  EXPECT_EQ(FindWindow("IpcPeer", nullptr), peer);
  EXPECT_EQ(FindWindow(nullptr, "Peer 窗口"), peer);
  EXPECT_EQ(FindWindow("IpcPeer", "Peer 窗口"), peer);
  EXPECT_EQ(FindWindow("IpcPeer", "other title"), nullptr);
  EXPECT_EQ(GetWindowText(peer), "Peer 窗口");
  DWORD pid = 0;
  GetWindowThreadProcessId(peer, &pid);
  EXPECT_EQ(static_cast<int>(pid), child.pid);
  // A handle survives its trip through a decimal command line.
  EXPECT_EQ(LongToHandle(std::stol(std::to_string(HandleToLong(peer)))), peer);

  // Send with an answer, with and without a time-out.
  EXPECT_EQ(SendMessage(peer, 1125, 21, 0), 42);
  LRESULT result = 0;
  EXPECT_NE(SendMessageTimeout(peer, 1125, -8, 0, SMTO_ABORTIFHUNG, 5000, &result), 0);
  EXPECT_EQ(result, -16);

  // A post and the peer's posted answer.
  ASSERT_TRUE(PostMessage(peer, 1126, 5, 0));
  ASSERT_TRUE(WaitFor([&] { return received_.back().message == 1127; }));
  EXPECT_EQ(received_.back().wparam, 6);

  // A payload with zero bytes in it, large enough to need several socket writes. The peer
  // sends it back reversed (to us, while we wait for its answer) before it answers.
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  COPYDATASTRUCT cds{41, static_cast<DWORD>(data.size()), data.data()};
  EXPECT_EQ(SendMessage(peer, WM_COPYDATA, reinterpret_cast<WPARAM>(host_),
                        reinterpret_cast<LPARAM>(&cds)),
            static_cast<LRESULT>(data.size()));
  ASSERT_EQ(received_.back().message, WM_COPYDATA);
  EXPECT_EQ(received_.back().copy_data, 42u);
  EXPECT_EQ(received_.back().payload, std::string(data.rbegin(), data.rend()));
  EXPECT_FALSE(PostMessage(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));

  // Closing it ends the peer; its window is gone for everyone.
  ASSERT_TRUE(PostMessage(peer, WM_CLOSE, 0, 0));
  int code = 0;
  ASSERT_EQ(WaitForProcess(child, 20000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(IsWindow(peer));
  EXPECT_EQ(FindWindow("IpcPeer", nullptr), nullptr);
  EXPECT_FALSE(PostMessage(peer, 1126, 0, 0));
  EXPECT_EQ(SendMessage(peer, 1125, 1, 0), 0);
}

// A runtime folder deep enough that a window's socket path is longer than a socket address
// holds (108 bytes), as under a long TMPDIR or XDG_RUNTIME_DIR: windows still meet both ways.
class WindowIpcDeepRuntimeTest : public WindowIpcTest {
 protected:
  WindowIpcDeepRuntimeTest() { subfolder_ = "/" + std::string(100, 'r'); }
};

TEST_F(WindowIpcDeepRuntimeTest, WindowsStillMeetAcrossProcesses) {
  ASSERT_GT(runtime_.size() + std::string("/vantrel/windows/1073741824.sock").size(), 108u);
  ProcessHandle child = Start({"serve", "IpcPeer", "Peer", "IpcTestHost"});
  ASSERT_TRUE(WaitFor([&] { return !received_.empty(); })) << "the peer never reached us";
  HWND peer = reinterpret_cast<HWND>(received_[0].wparam);
  EXPECT_EQ(received_[0].payload, "hello from peer");
  EXPECT_EQ(FindWindow("IpcPeer", nullptr), peer);
  EXPECT_EQ(SendMessage(peer, 1125, 21, 0), 42);
  ASSERT_TRUE(PostMessage(peer, WM_CLOSE, 0, 0));
  int code = 0;
  ASSERT_EQ(WaitForProcess(child, 20000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 3);
}

// Mouse input from another process arrives as real input does: the receiver's cursor is at
// the message's point (in screen coordinates) when the message is read. Other messages
// leave the cursor where it is.
TEST_F(WindowIpcTest, PostedMouseInputMovesTheReceiversCursor) {
  ASSERT_TRUE(SetWindowPos(host_, nullptr, 100, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  struct Case {
    UINT message;
    POINT cursor;
  };
  for (const Case& c :
       {Case{WM_LBUTTONDOWN, {105, 206}}, Case{WM_MOUSEMOVE, {107, 203}}, Case{1130, {107, 203}}}) {
    const LPARAM point =
        c.message == 1130 ? MAKELPARAM(1, 1) : MAKELPARAM(c.cursor.x - 100, c.cursor.y - 200);
    POINT at_read{-1, -1};
    WNDPROC previous;
    previous = SetWindowProc(host_, [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == c.message) GetCursorPos(&at_read);
      return previous(hwnd, message, wparam, lparam);
    });
    auto child = Start({"post", std::to_string(HandleToLong(host_)), std::to_string(c.message), "0",
                        std::to_string(point)});
    EXPECT_TRUE(WaitFor([&] { return at_read.x != -1; })) << c.message;
    EXPECT_EQ(at_read.x, c.cursor.x) << c.message;
    EXPECT_EQ(at_read.y, c.cursor.y) << c.message;
    EXPECT_EQ(WaitForProcess(child, 20000), WAIT_OBJECT_0);
    SetWindowProc(host_, previous);
  }
}

TEST_F(WindowIpcTest, SendTimesOutOnAWindowThatNeverReads) {
  Start({"hang", "IpcHang"});
  HWND hung = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (hung = FindWindow("IpcHang", nullptr)) != nullptr; }));
  LRESULT result = 5;
  EXPECT_EQ(SendMessageTimeout(hung, 1125, 1, 0, SMTO_ABORTIFHUNG, 200, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(PostMessage(hung, 1125, 1, 0));  // queued: the I/O thread still takes it
}

TEST_F(WindowIpcTest, WindowsOfAVanishedProcessAreForgotten) {
  ProcessHandle child = Start({"vanish", "IpcGone"});
  ASSERT_EQ(WaitForProcess(child, 20000), WAIT_OBJECT_0);
  std::string dir = runtime_ + "/vantrel/windows";
  auto info_files = [&] {
    int n = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir))
      n += entry.path().extension() == ".info";
    return n;
  };
  EXPECT_EQ(info_files(), 2);  // ours and the leftover
  EXPECT_EQ(FindWindow("IpcGone", nullptr), nullptr);
  EXPECT_EQ(info_files(), 1);
  EXPECT_EQ(FindWindow("IpcTestHost", nullptr), host_);
}

// The title file is replaced whole through a temporary of a fixed name. A FIFO found at that
// name (a reader holding it open, so opening it would not block) is neither written into nor
// moved over the title file; once it is gone, titles are published again.
TEST_F(WindowIpcTest, ATitleChangeLeavesAFifoAtItsTemporaryName) {
  const std::string info =
      runtime_ + "/vantrel/windows/" + std::to_string(HandleToLong(host_)) + ".info";
  const std::string temp = info + ".tmp";
  ASSERT_TRUE(std::filesystem::is_regular_file(info));
  ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
  const int reader = open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SetWindowText(host_, "renamed host");
  struct stat st;
  ASSERT_EQ(lstat(temp.c_str(), &st), 0) << "the FIFO was moved away";
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "the title went into the FIFO";
  close(reader);
  EXPECT_TRUE(std::filesystem::is_regular_file(info));

  ASSERT_EQ(unlink(temp.c_str()), 0);
  SetWindowText(host_, "renamed again");
  std::ifstream in(info);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("IpcTestHostrenamed again"), std::string::npos) << text;
}

// Peers that connect and stay silent, bring their message a byte at a time, or never read
// the answer hold only their own connections: a well-behaved peer's post goes through at
// once, the slow one's message is delivered when its last byte comes, and the silent one
// is dropped after the time a message may take.
TEST_F(WindowIpcTest, NoPeerDelaysAnother) {
  const std::string host = std::to_string(HandleToLong(host_));
  const std::string go = runtime_ + "/go";
  ProcessHandle silent = Start({"silent", host});
  ProcessHandle trickle = Start({"trickle", host, "1131", go});
  ProcessHandle noreader = Start({"noreader", host, "1125"});
  ASSERT_TRUE(WaitReady(silent));
  ASSERT_TRUE(WaitReady(trickle));
  ASSERT_TRUE(WaitReady(noreader));

  ProcessHandle poster = Start({"post", host, "1130", "9"});
  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return WaitForProcess(poster, 0, &code) == WAIT_OBJECT_0; }));
  EXPECT_EQ(code, 0) << "the post was reported as failed";
  WPARAM wparam = 0;
  ASSERT_TRUE(WaitFor([&] { return Got(1130, &wparam); }));
  EXPECT_EQ(wparam, 9);
  EXPECT_FALSE(Got(1131));  // its last byte is still to come

  std::ofstream(go).put('x');
  ASSERT_TRUE(WaitFor([&] { return Got(1131, &wparam); }));
  EXPECT_EQ(wparam, 77);
  ASSERT_TRUE(WaitFor([&] { return WaitForProcess(trickle, 0, &code) == WAIT_OBJECT_0; }));
  EXPECT_EQ(code, 0) << "the slow post was not answered as delivered";

  // The connection that brought nothing is dropped in the end: it holds nothing for good.
  ASSERT_TRUE(
      PumpMessagesUntil([&] { return WaitForProcess(silent, 0, &code) == WAIT_OBJECT_0; }, 60000));
  EXPECT_EQ(code, 0);
}

// A window whose socket takes everything in and answers half a word holds no sender longer
// than its time-out, whether the message is small or too large for the socket's buffer.
TEST_F(WindowIpcTest, AMuteWindowHoldsNoSenderPastItsTimeOut) {
  ProcessHandle mute = Start({"mute", "IpcMute"});
  ASSERT_TRUE(WaitReady(mute));
  HWND window = FindWindow("IpcMute", nullptr);
  ASSERT_TRUE(window);
  std::string big(32u << 20, 'x');
  COPYDATASTRUCT cds{1, static_cast<DWORD>(big.size()), big.data()};
  struct Case {
    const char* what;
    UINT message;
    LPARAM lparam;
  } cases[] = {{"a message answered by one byte", 1125, 0},
               {"a payload it never reads", WM_COPYDATA, reinterpret_cast<LPARAM>(&cds)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    LRESULT result = 5;
    EXPECT_EQ(SendMessageTimeout(window, c.message, 1, c.lparam, SMTO_ABORTIFHUNG, 300, &result),
              0);
    EXPECT_EQ(result, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  EXPECT_FALSE(PostMessage(window, 1125, 1, 0));  // half an answer is no answer
}

}  // namespace
}  // namespace platform
