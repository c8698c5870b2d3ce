// The hidden tray window: unread counts, icon and menu clicks, "solution.json".
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "TrayHostWindow.h"
#include "TrayResources.h"
#include "files.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "window_testkit.h"

namespace gantrel {
namespace traywindow {
namespace {

namespace p = platform;

// Feeds messages, icon clicks and screen changes to a hidden tray window on the test's own thread,
// then compares the recorded hook calls, the icon on show, the unread fields and the written file.
// Input given with SendMessage is handled before the call returns, while posted input needs a pump
// before the result can be read. The fixture creates its tray without loading the skin; the
// picture test loads it and builds a second tray. The click tests share one body and differ in
// their table row, which sets the recorded hooks' answers before the click.
class TrayWindowTest : public TrayUiTest {
 protected:
  void SetUp() override {
    TrayUiTest::SetUp();
    tray_ = std::make_unique<TrayHostWindow>(RecordingHooks());
    ASSERT_TRUE(tray_->CreateTrayWindow());
  }
  void TearDown() override {
    tray_.reset();
    TrayUiTest::TearDown();
  }
  // Gives the picture number now shown for this tray, matched by both window and icon id. It
  // returns 0 when there is no such icon, which cannot be mistaken for the real numbers 133 and
  // 134.
  int CurrentIcon() const {
    for (const auto& icon : p::GetNotifyIcons())
      if (icon.hwnd == tray_->Handle() && icon.id == kTrayIconId) return icon.icon;
    return 0;
  }
  std::unique_ptr<TrayHostWindow> tray_;
};

TEST_F(TrayWindowTest, WindowIsHiddenFoundByClassAndCarriesTheIcon) {
  // The class name alone has to find the window, since that is how another process such as the
  // unread sender reaches it.
  EXPECT_EQ(p::FindWindow("PZTRAY", nullptr), tray_->Handle());
  EXPECT_EQ(p::GetWindowText(tray_->Handle()), "PZTray");
  EXPECT_FALSE(p::IsWindowVisible(tray_->Handle()));
  auto icons = p::GetNotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].callback_message, kTrayIconMessage);
  EXPECT_EQ(icons[0].icon, kIconTrayNormal);
  EXPECT_EQ(icons[0].tip, kTrayTip);
}

TEST_F(TrayWindowTest, UnreadCountsReportOnlyChanges) {
  struct Step {
    long count;
    const char* sent;  // nullptr: nothing sent
    int icon;
    int has_unread, unread_count;
  };
  // The rows build on one another, so their order matters. Going from 3 to 5 sends 1 again because
  // the count changed, though the flag did not. A negative count is taken as 0: -2 after 0 is no
  // change and sends nothing, while -1 after 2 sends 0 and stores 0.
  const Step steps[] = {
      {3, "notify_has_msg 1", kIconTrayUnread, 1, 3},
      {3, nullptr, kIconTrayUnread, 1, 3},
      {5, "notify_has_msg 1", kIconTrayUnread, 1, 5},
      {0, "notify_has_msg 0", kIconTrayNormal, 0, 0},
      {0, nullptr, kIconTrayNormal, 0, 0},
      {-2, nullptr, kIconTrayNormal, 0, 0},
      {2, "notify_has_msg 1", kIconTrayUnread, 1, 2},
      {-1, "notify_has_msg 0", kIconTrayNormal, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.count);
    // Emptied per step, so that a silent step is not judged by the calls of the one before.
    events_.clear();
    p::SendMessage(tray_->Handle(), WM_USER_YUNHASMSG, 0, step.count);
    if (step.sent) {
      EXPECT_EQ(events_, std::vector<std::string>{step.sent});
    } else {
      EXPECT_TRUE(events_.empty());
    }
    EXPECT_EQ(CurrentIcon(), step.icon);
    EXPECT_EQ(has_unread_, step.has_unread);
    EXPECT_EQ(unread_count_, step.unread_count);
  }
  // The log is not cleared between steps, so its front is still the line from the first count, 3.
  // It also means that creating the window logged nothing through the hook.
  EXPECT_EQ(log_.front(), "WM_USER_YUNHASMSG msgCnt is 3");
}

TEST_F(TrayWindowTest, UnreadNoticeFromAnotherProcess) {
  // Exit code 0 tells only that the message was posted. It is handled later on this thread, hence
  // the pump with a limit of 10000 ms.
  int exit_code = p::RunAndWait(UNREAD_SENDER_PATH, {"4"}, p::StartOptions());
  ASSERT_EQ(exit_code, 0);
  EXPECT_TRUE(p::PumpMessagesUntil([&] { return !events_.empty(); }, 10000));
  EXPECT_EQ(events_, std::vector<std::string>{"notify_has_msg 1"});
  EXPECT_EQ(unread_count_, 4);
  EXPECT_EQ(CurrentIcon(), kIconTrayUnread);
}

TEST_F(TrayWindowTest, ResetTrayIconShowsTheNormalIconAndKeepsTheState) {
  p::SendMessage(tray_->Handle(), WM_USER_YUNHASMSG, 0, 2);
  // Only the picture is reset: the unread flag stays at 1, so the icon and the stored state may
  // differ from here until the next count arrives.
  tray_->ResetTrayIcon();
  EXPECT_EQ(CurrentIcon(), kIconTrayNormal);
  EXPECT_EQ(has_unread_, 1);

  // The count differs from the stored 2, so it counts as a change and brings the unread icon back
  // for the second half.
  p::SendMessage(tray_->Handle(), WM_USER_YUNHASMSG, 0, 5);
  ASSERT_EQ(CurrentIcon(), kIconTrayUnread);
  // ResetTrayIcon may be called off the window's thread. The join makes sure the call was made,
  // and the pump runs anything it queued for this thread.
  std::thread connection([&] { tray_->ResetTrayIcon(); });
  connection.join();
  p::PumpMessages();
  EXPECT_EQ(CurrentIcon(), kIconTrayNormal);
}

// A click is a menu command (WM_COMMAND) or an icon event (the callback message).
struct ClickCase {
  const char* name;
  bool icon_event;
  p::UINT what;  // command number, or the mouse message on the icon
  bool main_present;
  int has_unread;
  // Makes the hook report "Verscout.exe" as running. The update command and the left click then do
  // nothing at all, whatever the other fields say.
  bool verscout_running;
  // The answer of check_update_now: with true "canupgrade" follows, with false the check is asked
  // for and nothing more is sent.
  bool check_runs;
  // Every hook call recorded into events_, in order; an empty list means the click must be
  // ignored.
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing case is printed as raw bytes.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class TrayClickTest : public TrayWindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(TrayClickTest, ActsAsTheMenuTableSays) {
  const ClickCase& c = GetParam();
  // The state is set before the click, because the hooks read these fields when the tray asks.
  // With unread messages and "main" absent, for example, a left click must set the pending flag
  // first and start the front end second, so the flag is there once the front end is up.
  main_present_ = c.main_present;
  has_unread_ = c.has_unread;
  verscout_running_ = c.verscout_running;
  check_runs_ = c.check_runs;
  if (c.icon_event) {
    ASSERT_TRUE(p::ClickNotifyIcon(tray_->Handle(), kTrayIconId, c.what));
  } else {
    ASSERT_TRUE(p::PostMessage(tray_->Handle(), p::WM_COMMAND, c.what, 0));
  }
  p::PumpMessages();
  EXPECT_EQ(events_, c.expected);
}

// The values after the name are: icon event, command or mouse message, "main" present, unread
// flag, Verscout running, check runs, expected calls.
INSTANTIATE_TEST_SUITE_P(
    Clicks, TrayClickTest,
    ::testing::Values(
        ClickCase{"PanelMainPresent", false, IDM_MAINPANEL, true, 0, false, true, {"open_panel"}},
        ClickCase{
            "PanelMainAbsent", false, IDM_MAINPANEL, false, 0, false, true, {"start_front_end"}},
        ClickCase{"MsgCenterMainPresent",
                  false,
                  IDM_MSGCENTER,
                  true,
                  0,
                  false,
                  true,
                  {"open_msg_center"}},
        ClickCase{"MsgCenterMainAbsent",
                  false,
                  IDM_MSGCENTER,
                  false,
                  0,
                  false,
                  true,
                  {"set_msg_center_pending", "start_front_end"}},
        ClickCase{"FeedbackMainPresent",
                  false,
                  IDM_FEEDBACK,
                  true,
                  0,
                  false,
                  true,
                  {"open_msg_feedback"}},
        ClickCase{"FeedbackMainAbsent",
                  false,
                  IDM_FEEDBACK,
                  false,
                  0,
                  false,
                  true,
                  {"set_feedback_pending", "start_front_end"}},
        ClickCase{"CheckUpdate",
                  false,
                  IDM_CHECKUPDATE,
                  true,
                  0,
                  false,
                  true,
                  {"check_update_now", "notify_can_upgrade"}},
        ClickCase{"CheckUpdateAlreadyRunning",
                  false,
                  IDM_CHECKUPDATE,
                  true,
                  0,
                  false,
                  false,
                  {"check_update_now"}},
        ClickCase{"CheckUpdateWhileVerscoutRuns", false, IDM_CHECKUPDATE, true, 0, true, true, {}},
        ClickCase{"LeftClickUnreadMainAbsent",
                  true,
                  p::WM_LBUTTONDOWN,
                  false,
                  1,
                  false,
                  true,
                  {"set_msg_center_pending", "start_front_end"}},
        ClickCase{"LeftClickUnreadMainPresent",
                  true,
                  p::WM_LBUTTONDOWN,
                  true,
                  1,
                  false,
                  true,
                  {"open_msg_center"}},
        ClickCase{
            "LeftClickMainPresent", true, p::WM_LBUTTONDOWN, true, 0, false, true, {"open_panel"}},
        ClickCase{"LeftClickMainAbsent",
                  true,
                  p::WM_LBUTTONDOWN,
                  false,
                  0,
                  false,
                  true,
                  {"start_front_end"}},
        ClickCase{"LeftClickWhileVerscoutRuns", true, p::WM_LBUTTONDOWN, false, 1, true, true, {}},
        ClickCase{"OtherMouseMessage", true, p::WM_LBUTTONUP, true, 0, false, true, {}}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(TrayWindowTest, RightClickShowsTheMenuWithItsPictures) {
  // The same tray shows the menu in both rounds, so the update entry's picture has to follow the
  // value at the time of showing, not the one at creation.
  for (bool available : {false, true}) {
    SCOPED_TRACE(available);
    update_available_ = available;
    p::ClearMenuHistory();
    // The policy stands in for the user and picks the main panel, so the menu closes with a known
    // command.
    p::SetMenuChoicePolicy([](const p::ShownMenu&) { return IDM_MAINPANEL; });
    events_.clear();
    main_present_ = true;
    ASSERT_TRUE(p::ClickNotifyIcon(tray_->Handle(), kTrayIconId, p::WM_RBUTTONDOWN));
    p::PumpMessages();  // the icon event shows the menu, whose choice comes back as WM_COMMAND
    p::PumpMessages();
    // The history was cleared at the start of the round, so a single entry proves that one right
    // click opened one menu.
    auto menus = p::MenuHistory();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].owner, tray_->Handle());
    std::vector<std::pair<std::string, int>> items;
    for (const auto& item : menus[0].items) items.emplace_back(item.text, item.bitmap);
    const std::vector<std::pair<std::string, int>> expected = {
        {"主面板", kBitmapMainPanel},
        {"消息中心", kBitmapMsgCenter},
        {"反馈与客服", kBitmapFeedback},
        {"检测更新", available ? kBitmapUpdateAvailable : kBitmapUpdateNone},
        {"退出", kBitmapExit}};
    EXPECT_EQ(items, expected);
    // The chosen entry went through the same command handling as a direct click: with "main"
    // present it opens the panel.
    EXPECT_EQ(events_, std::vector<std::string>{"open_panel"});
  }
}

// The work area a desktop's panel leaves is tried under a window manager in
// tray_desktop_test; here the virtual screen's (its 40-pixel task bar left out) changes size.
TEST_F(TrayWindowTest, SolutionJsonFollowsDisplayChanges) {
  ::unsetenv("DISPLAY");
  p::SetScreenSize(1600, 900);
  WriteSolutionJson();
  // The stored height is the work area's, 900 - 40 = 860, and the text is compared exactly, so key
  // order and spacing count too.
  EXPECT_EQ(vtest::ReadFile(SolutionJsonPath()), "{\"width\":1600,\"height\":860}");
  EXPECT_EQ(SolutionJsonPath(), dir_ + "/appdata/vantrel/solution.json");

  p::SetScreenSize(1280, 1024);
  p::NotifyDisplayChange();
  // The change arrives through the queue. The hook call is what the wait looks for, and the file
  // must hold the new size, 1024 - 40 = 984, by then.
  EXPECT_TRUE(p::PumpMessagesUntil([&] { return !events_.empty(); }, 10000));
  EXPECT_EQ(vtest::ReadFile(SolutionJsonPath()), "{\"width\":1280,\"height\":984}");
  EXPECT_EQ(events_, std::vector<std::string>{"notify_display_change"});
  p::SetScreenSize(0, 0);
}

TEST_F(TrayWindowTest, WithoutTheFolderNothingIsWrittenAndTheChangeIsStillSent) {
  // SetUp made this folder. Taking it away shows that the writer does not create it and that its
  // failure does not hold back the notice.
  std::filesystem::remove_all(dir_ + "/appdata/vantrel");
  p::SendMessage(tray_->Handle(), p::WM_DISPLAYCHANGE, 32, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/appdata/vantrel"));
  EXPECT_EQ(events_, std::vector<std::string>{"notify_display_change"});
}

TEST_F(TrayWindowTest, DestroyRemovesTheIconAndEndsTheLoop) {
  // The handle is copied first, as the window is destroyed from outside while the tray object
  // lives on until TearDown.
  p::HWND hwnd = tray_->Handle();
  ASSERT_TRUE(p::DestroyWindow(hwnd));
  EXPECT_TRUE(p::GetNotifyIcons().empty());
  p::MSG msg;
  // GetMessage returns 0 for WM_QUIT alone, and wParam carries the exit code.
  EXPECT_EQ(p::GetMessage(&msg), 0);
  EXPECT_EQ(msg.wParam, 0);
}

// The menu's pictures and the icons come from the skin the build ships: each entry's picture
// is there at the resource's size, the update entry's two differ, and so do the normal and
// the unread icon.
TEST_F(TrayWindowTest, MenuPicturesAndIconsComeFromTheSkin) {
  ASSERT_TRUE(SetUpWindowKit(PZTRAY_SUITE_DIR));
  // The fixture's tray was made before the skin was loaded, so it is replaced by one created
  // afterwards.
  tray_.reset();
  tray_ = std::make_unique<TrayHostWindow>(RecordingHooks());
  ASSERT_TRUE(tray_->CreateTrayWindow());
  p::Bitmap32 available, none;
  for (int number : {kBitmapExit, kBitmapMainPanel, kBitmapMsgCenter, kBitmapFeedback,
                     kBitmapUpdateAvailable, kBitmapUpdateNone}) {
    p::Bitmap32 picture;
    ASSERT_TRUE(p::GetMenuBitmapImage(number, &picture)) << number;
    EXPECT_EQ(picture.width(), 20) << number;
    EXPECT_EQ(picture.height(), 17) << number;
    if (number == kBitmapUpdateAvailable) available = picture;
    if (number == kBitmapUpdateNone) none = picture;
  }
  // Column 17, row 2 lies in the red mark that covers columns 14 to 19 and rows 0 to 5; without a
  // waiting update that spot is left transparent.
  EXPECT_NE(available.Pixel(17, 2), none.Pixel(17, 2));  // the waiting update's mark
  p::Bitmap32 normal, unread;
  ASSERT_TRUE(p::GetNotifyIconImage(kIconTrayNormal, &normal));
  ASSERT_TRUE(p::GetNotifyIconImage(kIconTrayUnread, &unread));
  EXPECT_EQ(normal.width(), unread.width());
  // For the 32 pixel icons this is column 26, row 6, inside the unread icon's red mark. Counting
  // from the right edge keeps the probe near that corner.
  EXPECT_NE(normal.Pixel(normal.width() - 6, 6), unread.Pixel(unread.width() - 6, 6));
}

}  // namespace
}  // namespace traywindow
}  // namespace gantrel
