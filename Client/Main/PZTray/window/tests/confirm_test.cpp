// The exit confirmation: built from the suite's skin archive, hidden by Escape, Cancel,
// Close and the system close, ending the tray on OK and Enter; and its picture.
#include "TrayHostWindow.h"
#include "TrayResources.h"
#include "platform/image.h"
#include "window_testkit.h"

namespace gantrel {
namespace traywindow {
namespace {

namespace p = platform;

// Drives a real tray window through its message queue and checks what the exit confirmation does
// to itself, to the tray and to the queue, with recording hooks in place of the tray core. SetUp
// loads the skin before the tray window is created. The tests then get the confirmation from
// ChooseExit, act on it and look at the result, pumping messages in between wherever the input was
// queued.
class ConfirmTest : public TrayUiTest {
 protected:
  void SetUp() override {
    TrayUiTest::SetUp();
    std::string error;
    ASSERT_TRUE(SetUpWindowKit(PZTRAY_SUITE_DIR, &error)) << error;
    tray_ = std::make_unique<TrayHostWindow>(RecordingHooks());
    ASSERT_TRUE(tray_->CreateTrayWindow());
  }
  void TearDown() override {
    // The tray goes before the base clean-up, which then drains whatever its destruction left in
    // the queue, a WM_QUIT included.
    tray_.reset();
    TrayUiTest::TearDown();
  }
  // Menu command 32779, as the tray menu sends it.
  CConfirmFrameWnd* ChooseExit() {
    // Posting only queues the command, so Confirmation() is read after the pump. The pointer it
    // returns belongs to the tray.
    p::PostMessage(tray_->Handle(), p::WM_COMMAND, IDM_EXIT, 0);
    p::PumpMessages();
    return tray_->Confirmation();
  }
  std::unique_ptr<TrayHostWindow> tray_;
};

TEST_F(ConfirmTest, ShownOnceAndHiddenByEscapeCancelCloseAndSystemClose) {
  CConfirmFrameWnd* confirm = ChooseExit();
  ASSERT_NE(confirm, nullptr);
  p::HWND hwnd = confirm->GetHWND();
  ASSERT_NE(confirm->ok_button(), nullptr);
  ASSERT_NE(confirm->cancel_button(), nullptr);
  ASSERT_NE(confirm->close_button(), nullptr);
  EXPECT_TRUE(p::IsWindowVisible(hwnd));
  EXPECT_EQ(p::GetClassName(hwnd), "ConfirmWndClass");
  EXPECT_EQ(p::GetWindowLongPtr(hwnd, p::GWL_STYLE) & p::WS_CAPTION, 0);

  const std::vector<std::function<void()>> hiders = {
      [&] { p::InjectKey(hwnd, p::VK_ESCAPE); },
      [&] { confirm->Click("cancelBtn"); },
      [&] { confirm->Click("closeBtn"); },
      [&] { p::PostMessage(hwnd, p::WM_SYSCOMMAND, p::SC_CLOSE, 0); },
  };
  // All four ways run on one window, so a pass also shows that the way before hid it without
  // destroying it.
  for (size_t i = 0; i < hiders.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ChooseExit(), confirm);  // the same window again
    EXPECT_TRUE(p::IsWindowVisible(hwnd));
    hiders[i]();
    p::PumpMessages();
    EXPECT_TRUE(p::IsWindow(hwnd));
    EXPECT_FALSE(p::IsWindowVisible(hwnd));
    EXPECT_TRUE(p::IsWindow(tray_->Handle()));
  }
  EXPECT_TRUE(events_.empty());
  p::MSG msg;
  // The filter looks for WM_QUIT alone and PM_NOREMOVE leaves the queue as it was: dismissing must
  // not have begun an exit.
  EXPECT_FALSE(p::PeekMessage(&msg, nullptr, p::WM_QUIT, p::WM_QUIT, p::PM_NOREMOVE));
}

class ConfirmExitTest : public ConfirmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConfirmExitTest, OkOrEnterRunsTheExitSequenceThenEndsTheTray) {
  CConfirmFrameWnd* confirm = ChooseExit();
  ASSERT_NE(confirm, nullptr);
  // Both handles are copied now because the windows are gone after the exit, and `confirm` is not
  // used again.
  p::HWND confirm_hwnd = confirm->GetHWND();
  p::HWND tray_hwnd = tray_->Handle();
  if (GetParam()) {
    ASSERT_TRUE(confirm->Click("okBtn"));
  } else {
    ASSERT_TRUE(p::InjectKey(confirm_hwnd, p::VK_RETURN));
  }
  p::PumpMessages();
  p::PumpMessages();
  // Comparing the whole list checks the order too: the exiting flag is set before the exit
  // sequence starts.
  EXPECT_EQ(events_, (std::vector<std::string>{"set_exiting", "do_event_before_exit"}));
  EXPECT_FALSE(p::IsWindow(tray_hwnd));
  EXPECT_FALSE(p::IsWindow(confirm_hwnd));
  EXPECT_EQ(tray_->Confirmation(), nullptr);
  EXPECT_TRUE(p::GetNotifyIcons().empty());
  p::MSG msg;
  EXPECT_EQ(p::GetMessage(&msg), 0);
  EXPECT_EQ(msg.wParam, 0);
}

INSTANTIATE_TEST_SUITE_P(OkAndEnter, ConfirmExitTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OkButton" : "EnterKey");
                         });

TEST_F(ConfirmTest, RendersToABitmap) {
  CConfirmFrameWnd* confirm = ChooseExit();
  ASSERT_NE(confirm, nullptr);
  p::Bitmap32 picture;
  ASSERT_TRUE(confirm->Render(&picture));
  ASSERT_EQ(picture.width(), 360);
  ASSERT_EQ(picture.height(), 180);
  std::string saved = dir_ + "/confirm.png";
  EXPECT_TRUE(p::SaveImageFile(saved, picture));
  std::cout << "confirmation picture: " << saved << " (kept with PZTRAY_KEEP_TEST_FILES=1)\n";

  const p::Argb kBlue = 0xFF2F7BD8u, kWhite = 0xFFFFFFFFu, kGrey = 0xFFE4E4E4u;
  EXPECT_EQ(picture.Pixel(0, 0) >> 24, 0u) << "the corner is outside the rounded region";
  EXPECT_EQ(picture.Pixel(180, 3), kBlue) << "title bar";
  EXPECT_EQ(picture.Pixel(180, 120), kWhite) << "body";
  p::RECT ok = confirm->ok_button()->GetPos();
  p::RECT cancel = confirm->cancel_button()->GetPos();
  EXPECT_EQ(picture.Pixel(ok.left + 2, ok.top + 2), kBlue);
  // A RECT's right and bottom lie just outside it, so minus 3 is two pixels in from the last one,
  // matching the plus 2 above.
  EXPECT_EQ(picture.Pixel(cancel.right - 3, cancel.bottom - 3), kGrey);
  EXPECT_LT(ok.right, cancel.left);
  // The warning sign comes from the archive: its orange, not the white behind it.
  p::RECT sign = confirm->manager().FindControl("warnIcon")->GetPos();
  // At row 40 skingen's triangle has half = (40 - 4) * 22 / 40 = 19 and spans columns 5 to 43, so
  // column 10 is orange and clear of the white mark at 22 to 26. This holds while the sign is
  // drawn unscaled.
  EXPECT_EQ(picture.Pixel(sign.left + 10, sign.top + 40), 0xFFF5A623u);
}

}  // namespace
}  // namespace traywindow
}  // namespace gantrel
