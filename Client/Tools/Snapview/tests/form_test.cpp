// TSnapviewForm in this process on the fake camera: size choice, layout, button states,
// saving (with the real hub), screen-shot notices and the exit buttons.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SnapviewForm.h"
#include "fakeprog_record.h"
#include "files.h"
#include "hub_peer.h"
#include "missing_tool.h"
#include "own_process.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace snapview {
namespace {

namespace fs = std::filesystem;
using platform::Argb;
using platform::MakeArgb;
using platform::RECT;

constexpr Argb kSilver = MakeArgb(0xFF, 192, 192, 192);
constexpr Argb kGrey = MakeArgb(0xFF, 128, 128, 128);

// Handled messages come out in posting order, so once this value is seen, everything posted before
// it has been handled too.
constexpr platform::UINT kSentinel = platform::WM_APP + 77;

// Runs this thread's message loop (with its idle moments) until `done` or 10 s. `seen` counts
// the sentinel messages handed out.
bool LoopUntil(const std::function<bool()>& done, int* seen = nullptr, int timeout_ms = 10000) {
  // Taken here, on the calling thread, because the lambda below runs on another thread and must
  // post to this one.
  const auto tid = static_cast<platform::DWORD>(platform::GetCurrentThreadId());
  std::atomic<bool> stop{false};
  // GetMessage may block while the queue is empty. A WM_NULL every 5 ms makes it return, so `done`
  // and the deadline are checked again even when nothing else happens.
  std::thread waker([&] {
    while (!stop) {
      platform::PostThreadMessage(tid, platform::WM_NULL, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    platform::MSG msg;
    if (platform::GetMessage(&msg) <= 0) break;  // WM_QUIT of a closed form
    if (msg.message == kSentinel && seen) ++*seen;
    platform::DispatchMessage(&msg);
  }
  // The waker uses `stop` and `tid` by reference, and destroying a joinable std::thread ends the
  // program, so it is joined before these locals go.
  stop = true;
  waker.join();
  // Asked once more, because the last message or the WM_QUIT may have made the condition true.
  // After a timeout this gives false.
  return done();
}

// Handles every message posted to this thread so far.
void Settle() {
  // LoopUntil counts only the sentinel, so the waker's WM_NULLs do not end the wait. A message
  // posted by a handler after this point lands behind the sentinel and may still be waiting on
  // return.
  int seen = 0;
  platform::PostThreadMessage(static_cast<platform::DWORD>(platform::GetCurrentThreadId()),
                              kSentinel, 0, 0);
  LoopUntil([&] { return seen > 0; }, &seen);
}

// Gives each test a suite folder of its own, a scripted camera and a form. Screen size, camera
// backend and test clock belong to the whole process, so TearDown puts them back for the next
// test.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = temp_.path() + "/suite";
    // The form is told only this folder. The suite's root, where the exit button test writes
    // klbrun.flag, lies four levels above it.
    program_dir_ = suite_ + "/plugins/62/bin/snapview";
    fs::create_directories(program_dir_);
    platform::SetScreenSize(1920, 1080);
  }
  void TearDown() override {
    // The form goes first, while its camera backend is still installed. Its WM_QUIT must then be
    // drained, or the next LoopUntil would stop at it at once.
    form_.reset();
    platform::ProcessPendingMessages();  // the WM_QUIT a destroyed form leaves
    platform::UseCameraBackend(nullptr);
    platform::ResetTestClock();
    platform::SetScreenSize(0, 0);
  }

  std::shared_ptr<platform::FakeCamera> Camera(const std::string& script_text) {
    platform::FakeCameraScript script;
    std::string error;
    // EXPECT and not ASSERT, since ASSERT returns without a value and works only in void
    // functions. The same holds in MakeForm.
    EXPECT_TRUE(platform::ParseFakeCameraScript(script_text, "/", &script, &error)) << error;
    camera_ = std::make_shared<platform::FakeCamera>(script);
    // Must come before MakeForm so that the new form finds this camera. The fixture keeps a share,
    // which lets a test push frames itself.
    platform::UseCameraBackend(camera_);
    return camera_;
  }

  TSnapviewForm* MakeForm(const std::string& argument) {
    std::string arg0 = "Snapview";
    // The pointers lead into `arg0` and `argument`, which both outlive the call below. There is no
    // closing null entry, so the count of 2 is the only bound.
    std::vector<char*> argv{arg0.data(), const_cast<char*>(argument.c_str())};
    // The new form is built before the assignment destroys an old one. Tests that loop therefore
    // reset form_ and drain the queue at the end of each round.
    form_ = std::make_unique<TSnapviewForm>(ReadSnapviewCommandLine(2, argv.data()), program_dir_);
    EXPECT_TRUE(form_->CreateForm());
    return form_.get();
  }

  RECT Pos(const std::string& name) {
    form_->manager().NeedUpdate();
    // The name must belong to an existing control, as the result is used directly.
    return form_->manager().FindControl(name)->GetPos();
  }
  std::string GlyphOf(const std::string& name) {
    return form_->manager().FindControl(name)->GetAttribute("normalimage");
  }
  bool Click(const std::string& name) {
    // True means that the click was taken, not that it changed something: Save on a live form
    // returns true and does nothing.
    if (!form_->Click(name)) return false;
    Settle();
    return true;
  }
  // Clicks a button that closes the form, and waits until it is gone.
  bool ClickToClose(const std::string& name) {
    // Read before the click, because the window is gone afterwards. The form object itself stays,
    // so SavedPath() can still be asked.
    const platform::HWND hwnd = form_->GetHWND();
    return form_->Click(name) && LoopUntil([&] { return !platform::IsWindow(hwnd); });
  }

  // Declared first and so destroyed last, after the form and the camera that may use the folder.
  vtest::TempDir temp_;
  std::string suite_, program_dir_;
  std::shared_ptr<platform::FakeCamera> camera_;
  std::unique_ptr<TSnapviewForm> form_;
};

TEST(SnapviewCommandLineTest, SplitAndModeWord) {
  // An empty part after the last separator is kept, while a text of blanks only gives no parts at
  // all.
  EXPECT_EQ(SplitString("a|b|", "|"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_TRUE(SplitString("   ", "|").empty());
  // The separator is matched as a whole and without regard to case: "Ab" is one cut, not two.
  EXPECT_EQ(SplitString("xAby", "ab"), (std::vector<std::string>{"x", "y"}));
  // The mode is the second part of the first argument; later parts and later arguments are
  // ignored. The flag needs the exact case: "runfrompz" is kept as the mode but leaves run_from_pz
  // false.
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    bool run_from_pz;
  } cases[] = {
      {{}, "", false},
      {{"x"}, "", false},
      {{"x|runfromPZ"}, "runfromPZ", true},
      {{"x|runfrompz"}, "runfrompz", false},
      {{"x|showsnapview|more"}, "showsnapview", false},
      {{"x|runfromPZ", "y|other"}, "runfromPZ", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage{"Snapview"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once `storage` is complete, since a growing vector would move its
    // strings.
    for (auto& s : storage) argv.push_back(s.data());
    const auto line = ReadSnapviewCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.run_from_pz, c.run_from_pz);
  }
}

TEST_F(FormTest, PreviewSizeChoice) {
  // The choice is neither the first nor the largest size: 1280x720 wins over both 640x480 and
  // 1920x1080. In the second case 1280x960 wins although it is MJPG.
  struct Case {
    std::string sizes;
    int width, height;
  } cases[] = {
      {"size 640x480 YUY2\nsize 1280x720 YUY2\nsize 1920x1080 MJPG\n", 1280, 720},
      {"size 640x480 YUY2\nsize 1280x960 MJPG\n", 1280, 960},
      {"size 800x600 YUY2\nsize 640x480 YUY2\n", 800, 600},
      {"", 0, 0},  // a camera that does not start: no size
  };
  for (const Case& c : cases) {
    Camera("interval 0\ndevice Cam\n" + c.sizes);
    TSnapviewForm* form = MakeForm("x|showsnapview");
    EXPECT_EQ(form->VideoImage()->VideoWidth(), c.width) << c.sizes;
    EXPECT_EQ(form->VideoImage()->VideoHeight(), c.height) << c.sizes;
    if (c.width == 0) {
      platform::Bitmap32 picture;
      ASSERT_TRUE(form->Render(&picture));
      const RECT video = Pos("panel_Video");
      // 400, 300 is the middle of the 800x600 panel this screen gets, so silver there means that
      // no picture was drawn.
      EXPECT_EQ(picture.Pixel(video.left + 400, video.top + 300), kSilver);
    }
    form_.reset();
    platform::ProcessPendingMessages();
  }
}

TEST_F(FormTest, LayoutCentresTheVideoInTheWorkArea) {
  struct Case {
    int screen_w, screen_h, video_w, video_h, save_left;
  } cases[] = {{1920, 1080, 800, 600, 630}, {800, 600, 640, 480, 500}};
  for (const Case& c : cases) {
    platform::SetScreenSize(c.screen_w, c.screen_h);
    const RECT work = platform::GetWorkArea();
    Camera("interval 0\ndevice Cam\nsize 640x480 YUY2\n");
    MakeForm("x|showsnapview");
    const RECT video = Pos("panel_Video");
    const int left = (work.width() - c.video_w) / 2;
    // Video, a gap of 20 and the bar of 40 are centred as one block. In a work area 1080 high, 600
    // + 60 leaves 420, so the video starts at 210 and the bar at 830.
    const int top = (work.height() - (c.video_h + 40 + 20)) / 2;
    EXPECT_EQ(video, (RECT{left, top, left + c.video_w, top + c.video_h})) << c.screen_w;
    // The paint box keeps 800x600 even where the panel shrinks to 640x480.
    EXPECT_EQ(Pos("paintBox_Video"), (RECT{left, top, left + 800, top + 600})) << c.screen_w;
    const int bar_top = top + c.video_h + 20;
    EXPECT_EQ(Pos("panel_Bottom"), (RECT{left, bar_top, left + 800, bar_top + 40})) << c.screen_w;
    // The bar also stays 800 wide, so on the small screen it reaches 160 beyond the panel. Save
    // moves from 630 to 500 there, which keeps its left edge within the panel's 640.
    EXPECT_EQ(Pos("speedButton_Save").left, left + c.save_left) << c.screen_w;
    const int exit_top = (work.height() - 33) / 2;
    // btnExistRight sits at the left edge of the work area and btnExistLeft at the right edge,
    // each 33 square and 10 from the border.
    EXPECT_EQ(Pos("btnExistRight"), (RECT{10, exit_top, 43, exit_top + 33})) << c.screen_w;
    EXPECT_EQ(Pos("btnExistLeft"),
              (RECT{work.width() - 43, exit_top, work.width() - 10, exit_top + 33}))
        << c.screen_w;
    // A smaller panel clips the paint box: beside the panel the form's grey shows.
    platform::Bitmap32 picture;
    ASSERT_TRUE(form_->Render(&picture));
    // On the small screen this point is 642 into the 800 wide paint box, so video colour here
    // would mean the clipping failed.
    EXPECT_EQ(picture.Pixel(video.right + 2, video.top + 100), kGrey) << c.screen_w;
    form_.reset();
    platform::ProcessPendingMessages();
  }
}

TEST_F(FormTest, ButtonsActOnlyInTheirStatesWithTheModesGlyphs) {
  // Only showsnapview gives the "check" glyphs. In runfromPZ mode Save is hidden, yet its glyph
  // still follows the state.
  struct Case {
    std::string argument;
    std::string save_kind;
    bool save_visible;
  } cases[] = {
      {"x|showsnapview", "check", true},
      {"x|other", "save", true},
      {"x|runfromPZ", "save", false},
  };
  for (const Case& c : cases) {
    // Frames keep coming every 20 ms, so the freeze below has to hold against a running camera.
    Camera("interval 20\ndevice Cam\nsize 64x48 YUY2\n");
    MakeForm(c.argument);
    EXPECT_EQ(form_->manager().FindControl("speedButton_Save")->IsVisible(), c.save_visible);
    EXPECT_EQ(GlyphOf("speedButton_Pause"), "Bitmap_cap_enable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_ReCap"), "Bitmap_recap_disable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_Save"), "Bitmap_" + c.save_kind + "_disable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_Cap"), "Bitmap_cut_disable.bmp");
    // The bar's picture is a background image and not a normalimage, so GlyphOf finds nothing.
    EXPECT_EQ(GlyphOf("panel_Bottom").empty(), true);
    EXPECT_EQ(form_->manager().FindControl("panel_Bottom")->GetBkImage(), "Bitmap_panel_bg.bmp");

    // Live: take-again and save do nothing.
    ASSERT_TRUE(Click("speedButton_ReCap"));
    if (c.save_visible) {
      ASSERT_TRUE(Click("speedButton_Save"));
    }
    EXPECT_TRUE(form_->IsLive());
    EXPECT_TRUE(platform::IsWindow(form_->GetHWND()));
    EXPECT_TRUE(form_->SavedPath().empty());

    ASSERT_TRUE(Click("speedButton_Pause"));
    EXPECT_TRUE(form_->IsFrozen());
    EXPECT_TRUE(form_->VideoImage()->IsPaused());
    EXPECT_EQ(GlyphOf("speedButton_Pause"), "Bitmap_cap_disable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_ReCap"), "Bitmap_recap_enable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_Save"), "Bitmap_" + c.save_kind + "_enable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_Cap"), "Bitmap_cut_enable.bmp");
    ASSERT_TRUE(Click("speedButton_Pause"));  // frozen: freeze does nothing
    EXPECT_TRUE(form_->IsFrozen());

    // Taking again must bring back both the running video and the glyphs of the live state.
    ASSERT_TRUE(Click("speedButton_ReCap"));
    EXPECT_TRUE(form_->IsLive());
    EXPECT_FALSE(form_->VideoImage()->IsPaused());
    EXPECT_EQ(GlyphOf("speedButton_Pause"), "Bitmap_cap_enable.bmp");
    EXPECT_EQ(GlyphOf("speedButton_Save"), "Bitmap_" + c.save_kind + "_disable.bmp");
    form_.reset();
    platform::ProcessPendingMessages();
  }
}

// Saving with the real hub: the file, its name in the test clock's second, and the notice to
// every peer.
class SaveTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Set before the hub and the form start, so that both work with the sandbox's values.
    for (const auto& [name, value] : box_.Env()) setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(box_.StartHub());
    watcher_ = std::make_unique<vtest::HubPeer>(box_.port());
    ASSERT_TRUE(watcher_->Open());
    // Registered before a test saves, since a notice sent earlier could not reach this peer.
    ASSERT_TRUE(watcher_->Register("watcher"));
    setenv("TZ", "UTC", 1);
    // tzset makes the new TZ count for local time, so the file name becomes 20151201093045 on
    // every machine.
    tzset();
    // 2015-12-01 09:30:45 UTC.
    platform::SetTestClock(10000000, 1448962245000LL);
  }
  void TearDown() override {
    watcher_.reset();
    FormTest::TearDown();
  }

  // A live form showing `picture`, frozen.
  Bitmap24 FreezeOn(const std::string& argument, const platform::Bitmap32& picture) {
    // With interval 0 the test itself decides when a frame arrives, through PushFrame below.
    Camera("interval 0\ndevice Cam\nsize 64x48 RGB\n");
    MakeForm(argument);
    const auto frame = platform::MakeCameraFrame(picture, {64, 48, "RGB ", 64 * 48 * 3});
    int shown = 0;
    form_->VideoImage()->SetOnNewVideoFrame(
        [&](TVideoImage*, int32_t, int32_t, const uint8_t*) { ++shown; });
    EXPECT_TRUE(LoopUntil([&] {
      // Pushes only once the idle tick has run, and again on each turn until a frame is shown, so
      // a frame that is not shown does not stall the wait.
      if (form_->VideoImage()->IdleEventTick() != 0 && shown == 0) camera_->PushFrame(0, frame);
      return shown > 0;
    }));
    EXPECT_TRUE(Click("speedButton_Pause"));
    Bitmap24 frozen;
    form_->VideoImage()->GetBitmap(&frozen);
    return frozen;
  }

  vtest::SuiteSandbox box_;
  std::unique_ptr<vtest::HubPeer> watcher_;
};

TEST_F(SaveTest, SavesA24BitPictureAndTellsEveryPeer) {
  platform::Bitmap32 picture(64, 48, MakeArgb(0xFF, 10, 200, 90));
  // The red top row makes the picture differ from its mirror image, so rows saved upside down
  // would fail the comparison.
  for (int x = 0; x < 64; ++x) picture.SetPixel(x, 0, MakeArgb(0xFF, 250, 0, 0));
  const std::string folder = program_dir_ + "/temp/imagecap/";
  std::string first;
  // The test clock stands at the same second in both rounds, so the second save meets an existing
  // file and must take the suffix _2 instead of overwriting it.
  for (const std::string name : {"20151201093045.bmp", "20151201093045_2.bmp"}) {
    const Bitmap24 frozen = FreezeOn("x|showsnapview", picture);
    ASSERT_TRUE(ClickToClose("speedButton_Save"));
    EXPECT_EQ(form_->SavedPath(), folder + name);
    std::ifstream in(folder + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // 54 bytes are the two BMP headers, 14 + 40, so a file with pixels must be longer.
    ASSERT_GT(bytes.size(), 54u) << name;
    EXPECT_EQ(bytes[28], 24) << name;                                // bits per pixel
    EXPECT_GT(static_cast<int32_t>(bytes[22] | bytes[23] << 8), 0);  // bottom-up
    platform::Bitmap32 decoded;
    ASSERT_TRUE(platform::DecodeBmp(bytes.data(), bytes.size(), &decoded));
    EXPECT_EQ(decoded, frozen.ToBitmap32()) << name;
    // Equal to the source as well as to the frozen picture, so neither the camera path nor the
    // file changed a pixel.
    EXPECT_EQ(decoded, picture) << name;
    EXPECT_FALSE(watcher_->WaitForText({"\"cameraInfo\"", "showsnapview|" + folder + name}).empty())
        << name;
    form_.reset();
    platform::ProcessPendingMessages();
  }
}

TEST_F(SaveTest, WithoutAModeWordTheNoticeStartsWithTheBar) {
  FreezeOn("x", platform::Bitmap32(64, 48, MakeArgb(0xFF, 1, 2, 3)));
  ASSERT_TRUE(ClickToClose("speedButton_Save"));
  const std::string path = program_dir_ + "/temp/imagecap/20151201093045.bmp";
  EXPECT_TRUE(vtest::Exists(path));
  // The quotes around the value make this a check of the whole text: nothing may stand before the
  // bar or after the path.
  EXPECT_FALSE(watcher_->WaitForText({"\"cameraInfo\"", "\"data\":\"|" + path + "\""}).empty());
}

TEST_F(SaveTest, NoPictureIsNeitherWrittenNorToldButTheFormCloses) {
  Camera("interval 0\ndevice Broken\n");  // no format: the camera does not start
  MakeForm("x|showsnapview");
  // Save acts only on a frozen form, so the freeze is needed even without a picture.
  ASSERT_TRUE(Click("speedButton_Pause"));
  ASSERT_TRUE(ClickToClose("speedButton_Save"));
  EXPECT_FALSE(fs::exists(program_dir_ + "/temp/imagecap/20151201093045.bmp"));
  // Success means that nothing arrives, so the wait is kept to 500 ms.
  EXPECT_TRUE(watcher_->WaitForText({"\"cameraInfo\""}, 500).empty());
}

TEST_F(FormTest, ScreenShotNoticesOpenTheFolderOfAnExistingFile) {
  const std::string opener = temp_.path() + "/opener";
  // The copy stands in for the folder opener and records the arguments it was started with.
  fs::copy_file(vtest::FakeprogPath(), opener);
  const std::string record = temp_.path() + "/opener.record";
  setenv("VANTREL_SHELL_OPENER", opener.c_str(), 1);
  setenv("FAKEPROG_RECORD", record.c_str(), 1);
  const std::string shots = temp_.path() + "/shots dir";
  fs::create_directories(shots);
  // A shell would cut this name at the semicolon and run the touch, so it shows whether the path
  // is handed over as plain text.
  const std::string shot = shots + "/a b;$(touch x).jpg";
  std::ofstream(shot) << "jpeg";
  // A folder with a picture's name: it exists but is not a file, so its notice must open nothing.
  fs::create_directories(shots + "/folder.jpg");

  // The case that opens comes last, because the record file is shared and the form does not become
  // topmost again; the cases before it rely on both being untouched.
  struct Case {
    std::string text;
    bool opens;
  } cases[] = {
      {R"({"type":"logic","action":"screenshotInfo","data":"screenshot|C:\\a.jpg"})", false},
      {R"({"type":"logic","action":"screenshotInfo","data":"C:\\a.jpg"})", false},
      {R"({"action":"screenshotInfo","data":"screenshot|)" + shots + R"(/missing.jpg"})", false},
      {R"({"action":"screenshotInfo","data":"screenshot|)" + shots + R"(/folder.jpg"})", false},
      {R"({"action":"screenshotInfo","data":{"path":"x"}})", false},
      {R"({"action":"other","data":"screenshot|)" + shot + R"("})", false},
      {"not json", false},
      {std::string(100000, '[') + std::string(100000, ']'), false},
      {R"({"type":"logic","action":"screenshotInfo","data":"screenshot|)" + shot + R"("})", true},
  };
  Camera("interval 0\ndevice Cam\nsize 64x48 YUY2\n");
  MakeForm("x|showsnapview");
  ASSERT_TRUE(platform::IsTopmost(form_->GetHWND()));
  for (const Case& c : cases) {
    std::thread hub_thread([&] { form_->OnCenterMessage(c.text.c_str()); });
    // Joined before Settle, so whatever the call posted to the form's thread is ahead of the
    // sentinel and gets handled.
    hub_thread.join();
    Settle();
    const auto records = fakeprog::ReadRecords(record);
    if (!c.opens) {
      EXPECT_TRUE(records.empty()) << c.text.substr(0, 120);
      EXPECT_TRUE(platform::IsTopmost(form_->GetHWND())) << c.text.substr(0, 120);
      continue;
    }
    // The opener is a process of its own and writes its record some time after the notice is
    // handled.
    ASSERT_TRUE(vtest::WaitFor([&] { return !fakeprog::ReadRecords(record).empty(); }));
    // The folder arrives as one argument in spite of the space in "shots dir", while captureDir()
    // holds the path of the file itself.
    EXPECT_EQ(fakeprog::ReadRecords(record).front().args(), std::vector<std::string>{shots});
    EXPECT_FALSE(platform::IsTopmost(form_->GetHWND()));
    EXPECT_EQ(form_->captureDir(), shot);
  }
  EXPECT_FALSE(fs::exists(temp_.path() + "/x"));
  unsetenv("VANTREL_SHELL_OPENER");
  unsetenv("FAKEPROG_RECORD");
}

// In runfromPZ mode an exit button ends the tool bar unless the book program runs. It ends
// every tool bar of this user: the case runs where it sees only processes of its own, so the
// tool bars of tests running alongside (one started outside its view stands for them) live on.
TEST_F(FormTest, ExitButtonsEndTheToolBarOnlyWithoutTheBookFlag) {
  // The first run skips this block and goes to the end of the test, where the case is started
  // again in a process view of its own; that run comes in here.
  if (vtest::InOwnProcessView()) {
    const std::string hoverbar = temp_.path() + "/Hoverbar";
    fs::copy_file(vtest::FakeprogPath(), hoverbar);
    for (bool book_runs : {true, false}) {
      SCOPED_TRACE(book_runs ? "the book program runs" : "no book program");
      if (book_runs)
        std::ofstream(suite_ + "/klbrun.flag") << "";
      else
        fs::remove(suite_ + "/klbrun.flag");
      platform::StartOptions options;
      // Long enough that the bar ends within the test only when something ends it.
      options.env["FAKEPROG_SLEEP_MS"] = "60000";
      platform::ProcessHandle bar;
      ASSERT_TRUE(platform::CreateProcess(hoverbar, {}, options, &bar));
      // The bar must be visible by name before the form closes, or there would be nothing for the
      // exit button to find.
      ASSERT_TRUE(vtest::WaitFor([] { return platform::IsProcessRunning("Hoverbar.exe"); }));
      Camera("interval 0\ndevice Cam\nsize 64x48 YUY2\n");
      MakeForm("x|runfromPZ");
      ASSERT_TRUE(ClickToClose(book_runs ? "btnExistLeft" : "btnExistRight"));
      const auto animations = platform::AnimateWindowHistory();
      ASSERT_FALSE(animations.empty());
      // The history grows over both rounds, so the last entry is the one of this close.
      EXPECT_EQ(animations.back().flags,
                platform::AW_SLIDE | platform::AW_HIDE | platform::AW_VER_NEGATIVE);
      EXPECT_EQ(animations.back().time_ms, 200u);
      if (book_runs) {
        EXPECT_TRUE(platform::IsProcessAlive(bar.pid));
        // The bar was rightly left running, so the test ends it to keep it out of the next round.
        platform::TerminateProcess(bar.pid);
      } else {
        EXPECT_EQ(platform::WaitForProcess(bar, vtest::EndBoundMs()), platform::WAIT_OBJECT_0);
      }
      EXPECT_TRUE(platform::IsProcessAlive(platform::GetCurrentProcessId()));
      form_.reset();
      platform::ProcessPendingMessages();
    }
    return;
  }
  fs::create_directories(temp_.path() + "/alongside");
  // The bar started beside the view has the same name, so only the separate view keeps it out of
  // reach. False means that such a view could not be had.
  if (!vtest::RunInOwnProcessViewBeside(temp_.path() + "/alongside/Hoverbar"))
    VTEST_MISSING_TOOL("a process namespace of the test's own (root)");
}

}  // namespace
}  // namespace snapview
