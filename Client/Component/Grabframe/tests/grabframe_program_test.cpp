// The real Grabframe in a copy of the suite (plugins/62/bin/) with the real hub, the book
// host as "eb" and a peer of its own; a window of the tool bar's title in this process counts
// WM_USER_SHOTDONE. The layers are driven by mouse and command messages posted to them.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Grabframe.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "suite_sandbox.h"

namespace grabframe {
namespace {

namespace fs = std::filesystem;
using vtest::HubPeer;
using vtest::SuiteSandbox;

// The size keeps ScreenPixel free of wrap-around: at the last pixel (319, 199) red is 239, green
// 199 and blue 0x40 + 64 = 128. A larger screen could overflow the 8-bit channels and put jumps
// into the gradient.
constexpr int kScreenWidth = 320, kScreenHeight = 200;
constexpr char kPeerName[] = "shotpeer";

// Gives the colour the fake screen has at a place, so a test can work out what a saved cut-out
// must contain. The colours change slowly from pixel to pixel, which keeps the JPEG error small
// enough for the tolerance of 12 used below.
platform::Argb ScreenPixel(int x, int y) {
  return platform::MakeArgb(0xFF, static_cast<uint8_t>(x * 3 / 4), static_cast<uint8_t>(y),
                            static_cast<uint8_t>(0x40 + (x + y) / 8));
}

// Each test gets its own suite copy, screen picture and tool bar window. Grabframe runs as a
// separate process, so the tests see it only through its windows, exit code, files and messages.
// The hub is not part of SetUp; tests that need it call StartHubAndReaders.
class GrabframeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process meets Grabframe's windows in the sandbox's runtime folder.
    for (const auto& [name, value] : box.Env()) setenv(name.c_str(), value.c_str(), 1);
    bin_ = box.suite() + "/plugins/62/bin";
    fs::create_directories(bin_);
    box.CopyProgram("Grabframe", "plugins/62/bin");
    fs::copy(vtest::SuiteDir() + "/plugins/62/bin/Skin", bin_ + "/Skin",
             fs::copy_options::recursive);
    box.CopyProgram("BookHost");
    fs::create_directories(box.suite() + "/plugins/62/users");
    // The login name becomes the folder below users/ in which the pictures are expected; the save
    // test looks for users/teacher1/snapview/.
    vtest::WriteFile(box.suite() + "/plugins/62/users/awdlog.cr", R"({"loginname":"teacher1"})");
    platform::Bitmap32 screen(kScreenWidth, kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) screen.SetPixel(x, y, ScreenPixel(x, y));
    screen_ = box.suite() + "/../screen.png";
    ASSERT_TRUE(platform::SaveImageFile(screen_, screen));

    platform::WNDCLASSEX wc;
    wc.lpszClassName = "GrabframeTestBar";
    // Runs on the thread that made the window, so shot_done_ only grows while the test thread
    // pumps messages. The notice is counted and still handed to the default handling.
    wc.lpfnWndProc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_USER_SHOTDONE) ++shot_done_;
      return platform::DefWindowProc(h, m, w, l);
    };
    platform::RegisterClassEx(wc);
    bar_ = platform::CreateWindowEx(0, "GrabframeTestBar", kToolBarTitle, platform::WS_POPUP, 0, 0,
                                    10, 10);
    ASSERT_NE(bar_, nullptr);
  }
  // The window procedure captures this fixture, so the window and its class have to go before the
  // fixture does. bar_ is still null when SetUp gave up early.
  void TearDown() override {
    if (bar_) platform::DestroyWindow(bar_);
    platform::UnregisterClass("GrabframeTestBar");
  }

  // Starts the hub, registers the peer that Grabframe is told about and, unless with_book is
  // false, the book host. An ASSERT in here leaves only this helper, not the test that called it.
  void StartHubAndReaders(bool with_book = true) {
    ASSERT_TRUE(box.StartHub());
    peer_ = std::make_unique<HubPeer>(box.port());
    ASSERT_TRUE(peer_->Open());
    ASSERT_TRUE(peer_->Register(kPeerName));
    if (!with_book) return;
    const std::string url = "ws://127.0.0.1:" + std::to_string(box.port());
    vtest::WriteFile(box.suite() + "/../book.script", "pump 60000\n");
    book_out_ = box.suite() + "/../book.out";
    book_ = StartWithOutput(
        "BookHost", {"--hub=" + url, "--script", box.suite() + "/../book.script"}, book_out_);
    // The hub lists "eb" once the book host is in.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Each attempt registers a new observer under a fresh name (watch0, watch1 and so on) and
      // waits up to 1000 ms for a list that names "eb". After 20 attempts the loop simply ends,
      // and the test's own checks have to show that the host is absent.
      HubPeer observer(box.port());
      if (observer.Open() && observer.Register("watch" + std::to_string(attempt)) &&
          !observer.WaitForText({"\"action\":\"list\"", "\"eb\""}, 1000).empty())
        break;
    }
  }

  // Starts a program of the copy with its standard output in `out_path`.
  platform::ProcessHandle StartWithOutput(const std::string& relative,
                                          const std::vector<std::string>& args,
                                          const std::string& out_path) {
    // Descriptor 1 of this process is pointed at the file just for the start, because the child
    // inherits it. Flushing first keeps text already buffered here out of that file.
    std::fflush(stdout);
    int saved = ::dup(1);
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    ::dup2(fileno(out), 1);
    // Closes only the extra descriptor; descriptor 1 still refers to the file until the saved one
    // is put back.
    std::fclose(out);
    auto handle = box.Start(relative, args, {{"VANTREL_SCREEN", screen_}});
    ::dup2(saved, 1);
    ::close(saved);
    return handle;
  }

  // The port goes into the address even when the test never started the hub, as in the
  // second-instance and failed-start tests. Any UseConfig call has to come before this one.
  platform::ProcessHandle StartGrabframe() {
    const std::string url = "ws://127.0.0.1:" + std::to_string(box.port());
    return box.Start("plugins/62/bin/Grabframe", {url, kPeerName},
                     {{"VANTREL_SCREEN", screen_}, {"VANTREL_HEADLESS", "1"}});
  }

  // A layer of the running Grabframe (nullptr when none shows up).
  HWND WaitForLayer() {
    HWND layer = nullptr;
    // The single = is meant: each check stores what FindWindow returned, and a null result keeps
    // the pump going until the limit.
    platform::PumpMessagesUntil([&] { return (layer = platform::FindWindow(kShotClass, nullptr)); },
                                20000);
    return layer;
  }

  // The point travels packed in the message's lParam. Posting does not wait for the layer to
  // handle the message, so results have to be read after WaitForEnd.
  void Post(HWND layer, UINT message, int x, int y) {
    ASSERT_TRUE(platform::PostMessage(layer, message, 0, platform::MAKELPARAM(x, y)));
  }
  // Drags from (x1, y1) to (x2, y2).
  void Select(HWND layer, int x1, int y1, int x2, int y2) {
    // The release carries the final corner itself; the move in between only passes through the
    // middle of the drag.
    Post(layer, platform::WM_LBUTTONDOWN, x1, y1);
    Post(layer, platform::WM_MOUSEMOVE, (x1 + x2) / 2, (y1 + y2) / 2);
    Post(layer, platform::WM_LBUTTONUP, x2, y2);
  }

  // Exit code once the tool bar heard WM_USER_SHOTDONE (this thread handles it meanwhile).
  int WaitForEnd(const platform::ProcessHandle& handle, bool expect_done = true) {
    // Pass expect_done = false when no notice is due, or the full 30000 is spent waiting for one.
    // The pump after the exit is what lets the tests require a count of exactly 1 instead of at
    // least 1.
    if (expect_done) platform::PumpMessagesUntil([&] { return shot_done_ > 0; }, 30000);
    int code = box.WaitExit(handle, 30000);
    platform::PumpMessagesUntil([] { return false; }, 200);  // a late second notice would show
    return code;
  }

  // Lists the files below users/ whose path ends in the suffix, in no particular order. An upload
  // marker ends in .jpg.tmp, so the default suffix does not count it as a picture.
  std::vector<std::string> Pictures(const std::string& suffix = ".jpg") {
    std::vector<std::string> out;
    const fs::path users = box.suite() + "/plugins/62/users";
    if (!fs::exists(users)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(users)) {
      const std::string path = entry.path().string();
      if (entry.is_regular_file() && path.size() > suffix.size() &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(path);
    }
    return out;
  }

  // The data of the peer's message `action` ("" when none came); the hub hands JSON data on
  // as JSON, which comes back here as its compact text.
  std::string PeerData(const std::string& action, uint32_t timeout_ms = 15000) {
    std::string text = peer_->WaitForText({"\"action\":\"" + action + "\""}, timeout_ms);
    if (text.empty()) return "";
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (!doc.IsObject() || !doc.HasMember("data")) {
      // ASSERT macros cannot be used in a function that returns a value, so a malformed message is
      // recorded as a failure and the caller gets an empty string.
      ADD_FAILURE() << text;
      return "";
    }
    if (doc["data"].IsString()) return doc["data"].GetString();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc["data"].Accept(writer);
    return buffer.GetString();
  }

  // The short pump gives the book host time to write its last lines before its output file is
  // read.
  std::string BookLines() {
    platform::PumpMessagesUntil([] { return false; }, 100);
    return vtest::ReadFile(book_out_);
  }

  // Replaces the skin's button list in this sandbox's copy only. Button ids count up from 1025 in
  // list order, so a list with a single button answers to 1025.
  void UseConfig(const std::string& json) {
    vtest::WriteFile(bin_ + "/Skin/ScreenShot.json", json);
  }

  // Declared first and therefore destroyed last, after the peer that is connected to the hub
  // started from it.
  SuiteSandbox box;
  std::string bin_, screen_, book_out_;
  platform::ProcessHandle book_;
  std::unique_ptr<HubPeer> peer_;
  HWND bar_ = nullptr;
  std::atomic<int> shot_done_{0};
};

TEST_F(GrabframeProgram, SaveSendsThePathToTheBookAndThePeer) {
  // The book host answers through the command module, which a tree built with only some
  // components (the ThreadSanitizer tree) lacks.
  if (!fs::exists(vtest::SuiteDir() + "/libTaskverbs.so"))
    GTEST_SKIP() << "the command module is not built in this tree";
  StartHubAndReaders();
  auto shot = StartGrabframe();
  HWND layer = WaitForLayer();
  ASSERT_NE(layer, nullptr);
  Select(layer, 119, 89, 40, 30);  // right to left: the same as left to right once released
  ASSERT_TRUE(platform::PostMessage(layer, platform::WM_COMMAND, 1026, 0));  // "save"
  EXPECT_EQ(WaitForEnd(shot), 0);
  EXPECT_EQ(shot_done_, 1);

  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 1u);
  const std::string& path = pictures[0];
  EXPECT_NE(path.find("/plugins/62/users/teacher1/snapview/"), std::string::npos) << path;
  EXPECT_NE(path.find("/截图"), std::string::npos) << path;
  platform::Bitmap32 saved;
  ASSERT_TRUE(platform::LoadImageFile(path, &saved));
  // Both corners belong to the selection: 119 - 40 + 1 = 80 columns and 89 - 30 + 1 = 60 rows.
  ASSERT_EQ(saved.width(), 80);
  ASSERT_EQ(saved.height(), 60);
  for (auto p : {std::pair{0, 0}, {40, 30}, {79, 59}}) {
    // The picture's (0, 0) is the screen's (40, 30). Its (40, 30) is therefore the screen's (80,
    // 60), with red 60, green 60 and blue 64 + 17 = 81. JPEG is lossy, so the channels are
    // compared with a margin.
    platform::Argb want = ScreenPixel(40 + p.first, 30 + p.second),
                   got = saved.Pixel(p.first, p.second);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>((want >> shift) & 0xFF), static_cast<int>((got >> shift) & 0xFF),
                  12);
  }
  // The peer and the book get the same text, the word screenshot, a bar and the full path.
  EXPECT_EQ(PeerData("screenshotInfo"), "screenshot|" + path);
  EXPECT_NE(BookLines().find("copydata 0 screenshot|" + path + "\n"), std::string::npos)
      << BookLines();
  EXPECT_TRUE(Pictures(".tmp").empty());
}

// A button with a ws_action sends the peer that action with a JSON object in place of the usual
// screenshotInfo text, and the book is told nothing.
TEST_F(GrabframeProgram, ConfiguredActionCarriesOnlyThePicturePath) {
  UseConfig(R"({"button_height":32,"button_list":[
      {"type":"save","name":"s","normal_image":"shot_save.png","width":32,"ws_action":"openPicture"}]})");
  StartHubAndReaders();
  auto shot = StartGrabframe();
  HWND layer = WaitForLayer();
  ASSERT_NE(layer, nullptr);
  Select(layer, 10, 10, 20, 20);
  ASSERT_TRUE(platform::PostMessage(layer, platform::WM_COMMAND, 1025, 0));
  EXPECT_EQ(WaitForEnd(shot), 0);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 1u);
  rapidjson::Document data;
  data.Parse(PeerData("openPicture").c_str());
  ASSERT_TRUE(data.IsObject());
  EXPECT_EQ(data.MemberCount(), 1u);
  ASSERT_TRUE(data.HasMember("picpath") && data["picpath"].IsString());
  EXPECT_EQ(std::string(data["picpath"].GetString()), pictures[0]);
  EXPECT_EQ(BookLines().find("copydata"), std::string::npos);
  // A message that must not come always costs the whole timeout, hence the short one.
  EXPECT_EQ(PeerData("screenshotInfo", 500), "");
}

TEST_F(GrabframeProgram, AutoUploadLeavesAnEmptyMarkerAndTwoSavesKeepBothPictures) {
  UseConfig(R"({"button_height":32,"button_list":[
      {"type":"save","name":"s","normal_image":"shot_save.png","width":32,"auto_upload":true}]})");
  StartHubAndReaders();
  for (int run = 0; run < 2; ++run) {
    // The counter is reset for each run, since WaitForEnd would otherwise return on the notice of
    // the run before.
    shot_done_ = 0;
    auto shot = StartGrabframe();
    HWND layer = WaitForLayer();
    ASSERT_NE(layer, nullptr);
    Select(layer, 0, 0, 0, 0);  // a plain click: one pixel
    ASSERT_TRUE(platform::PostMessage(layer, platform::WM_COMMAND, 1025, 0));
    EXPECT_EQ(WaitForEnd(shot), 0);
  }
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 2u);
  auto markers = Pictures(".jpg.tmp");
  ASSERT_EQ(markers.size(), 2u);
  for (const auto& marker : markers) {
    EXPECT_EQ(fs::file_size(marker), 0u);
    // A marker is named like its picture with 32 more characters before the ending: X.jpg goes
    // with X, 32 characters and .jpg.tmp. Cutting 32 + 8 characters off leaves X.
    const std::string stem = marker.substr(0, marker.size() - 32 - 8);
    EXPECT_TRUE(fs::exists(stem + ".jpg")) << marker;
  }
  platform::Bitmap32 one;
  ASSERT_TRUE(platform::LoadImageFile(pictures[0], &one));
  // Pressing and releasing at the same point selects 0 - 0 + 1 = 1 pixel each way.
  EXPECT_EQ(one.width(), 1);
  EXPECT_EQ(one.height(), 1);
}

TEST_F(GrabframeProgram, EndingWithoutSaveWritesNothingAndTellsTheBar) {
  StartHubAndReaders();
  // Each row ends a running Grabframe in another way. All of them must give exit code 0 and one
  // notice; that nothing was saved or sent is checked once, after the last row.
  struct Case {
    const char* what;
    std::function<void(HWND, int pid)> end;
  };
  const Case cases[] = {
      {"cancel button",
       [this](HWND layer, int) {
         Select(layer, 10, 10, 50, 50);
         // In the skin that comes with the suite the first button, 1025, cancels and the second,
         // 1026, saves.
         platform::PostMessage(layer, platform::WM_COMMAND, 1025, 0);
       }},
      {"Escape while dragging",
       [this](HWND layer, int) {
         // No release follows, so Escape arrives in the middle of the drag.
         Post(layer, platform::WM_LBUTTONDOWN, 10, 10);
         platform::PostMessage(layer, platform::WM_KEYUP, platform::VK_ESCAPE, 0);
       }},
      {"right click without a selection",
       [this](HWND layer, int) { Post(layer, platform::WM_RBUTTONUP, 5, 5); }},
      {"right click drops the selection, the second ends",
       [this](HWND layer, int) {
         Select(layer, 10, 10, 50, 50);
         Post(layer, platform::WM_RBUTTONUP, 30, 30);
         platform::PostMessage(layer, platform::WM_COMMAND, 1026, 0);  // no selection: no save
         Post(layer, platform::WM_RBUTTONUP, 30, 30);
       }},
      {"SIGTERM", [](HWND, int pid) { ::kill(pid, SIGTERM); }},
  };
  for (const auto& c : cases) {
    shot_done_ = 0;
    auto shot = StartGrabframe();
    HWND layer = WaitForLayer();
    ASSERT_NE(layer, nullptr) << c.what;
    c.end(layer, shot.pid);
    EXPECT_EQ(WaitForEnd(shot), 0) << c.what;
    EXPECT_EQ(shot_done_, 1) << c.what;
  }
  EXPECT_TRUE(Pictures().empty());
  EXPECT_EQ(PeerData("screenshotInfo", 500), "");
  EXPECT_EQ(BookLines().find("copydata"), std::string::npos);
}

// The window below has the book form's class but never answers. Grabframe must still save, tell
// the peer and the bar, and exit within WaitForEnd's limits.
TEST_F(GrabframeProgram, AHungBookReaderDoesNotKeepTheLayersUp) {
  StartHubAndReaders(false);
  // A reader window whose thread never handles a message.
  std::mutex mu;
  std::condition_variable cv;
  bool made = false, release = false;
  std::thread reader([&] {
    platform::WNDCLASSEX wc;
    wc.lpszClassName = kBookFormClass;
    wc.lpfnWndProc = platform::DefWindowProc;
    platform::RegisterClassEx(wc);
    HWND form =
        platform::CreateWindowEx(0, kBookFormClass, "KelmBook", platform::WS_POPUP, 0, 0, 10, 10);
    // The window belongs to this thread, which now sleeps on the condition variable and pumps
    // nothing. Messages sent to it stay unanswered until release is set.
    std::unique_lock<std::mutex> lock(mu);
    made = form != nullptr;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    platform::DestroyWindow(form);
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // Grabframe may start only once the window exists, or it could miss the hung reader
    // altogether.
    cv.wait(lock, [&] { return made; });
  }
  auto shot = StartGrabframe();
  HWND layer = WaitForLayer();
  // This must not be an ASSERT: leaving the test here would destroy a std::thread that was never
  // joined, which terminates the whole test program.
  EXPECT_NE(layer, nullptr);
  if (layer) {
    Select(layer, 10, 10, 20, 20);
    platform::PostMessage(layer, platform::WM_COMMAND, 1026, 0);
  }
  EXPECT_EQ(WaitForEnd(shot), 0);
  EXPECT_EQ(shot_done_, 1);
  EXPECT_EQ(Pictures().size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the prefix of the text.
  EXPECT_NE(PeerData("screenshotInfo").rfind("screenshot|", 0), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set under the lock so that the reader cannot check the flag and then miss the wake-up.
    release = true;
  }
  cv.notify_all();
  reader.join();
}

TEST_F(GrabframeProgram, SecondInstanceEndsAtOnceAndSendsNothing) {
  auto first = StartGrabframe();
  HWND layer = WaitForLayer();
  ASSERT_NE(layer, nullptr);
  auto second = StartGrabframe();
  // No notice is expected from the second instance, so only its exit is awaited. The pump at the
  // end of WaitForEnd still gives a wrong notice time to be counted.
  EXPECT_EQ(WaitForEnd(second, false), 0);
  EXPECT_EQ(shot_done_, 0);
  EXPECT_TRUE(platform::IsWindow(layer));
  // The first instance must still work after the second has gone: Escape ends it normally with its
  // single notice.
  platform::PostMessage(layer, platform::WM_KEYUP, platform::VK_ESCAPE, 0);
  EXPECT_EQ(WaitForEnd(first), 0);
  EXPECT_EQ(shot_done_, 1);
}

TEST_F(GrabframeProgram, FailedStartExitsOneAndStillTellsTheBar) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // The rows run in this order in one sandbox. The first removes the configuration file and each
  // later one writes a new one, so no row depends on what the row before left behind.
  const Case cases[] = {
      {"no ScreenShot.json", [this] { fs::remove(bin_ + "/Skin/ScreenShot.json"); }},
      {"no usable button", [this] { UseConfig(R"({"button_height":32,"button_list":[]})"); }},
      {"button height past its bound",
       [this] {
         UseConfig(R"({"button_height":2147483647,"button_list":[
             {"type":"cancel","name":"c","normal_image":"shot_cancel.png","width":32}]})");
       }},
      {"button width past its bound",
       [this] {
         UseConfig(R"({"button_height":32,"button_list":[
             {"type":"cancel","name":"c","normal_image":"shot_cancel.png","width":2147483647}]})");
       }},
      {"bar wider than its bound",
       [this] {
         std::string list;
         // Five buttons of 4096 make a bar of 20480, so this row is about the sum of the widths
         // and not about one extreme number.
         for (int i = 0; i < 5; ++i)
           list += std::string(i ? "," : "") +
                   R"({"type":"cancel","name":"c","normal_image":"shot_cancel.png","width":4096})";
         UseConfig(R"({"button_height":32,"button_list":[)" + list + "]}");
       }},
  };
  for (const auto& c : cases) {
    c.spoil();
    shot_done_ = 0;
    auto shot = StartGrabframe();
    EXPECT_EQ(WaitForEnd(shot), 1) << c.what;
    EXPECT_EQ(shot_done_, 1) << c.what;
    // A failed start must leave no layer over the screen.
    EXPECT_EQ(platform::FindWindow(kShotClass, nullptr), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace grabframe
