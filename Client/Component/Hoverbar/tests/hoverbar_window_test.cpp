// The bar window in this process on a 1920 x 1080 virtual screen with the test clock, in a
// sandbox copy of plugins/62/bin: the real annotation stand-in, fakeprog as Grabframe, the
// real hub and PZmcCli peers as "tray" and "eb".
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Hoverbar.h"
#include "fakeprog_record.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace hoverbar {
namespace {

namespace fs = std::filesystem;
using platform::RECT;
using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

constexpr int kWidth = 1920, kHeight = 1080;

// The bar lives in the test's own process, so a test can read its fields directly, but posted
// messages and answers from other programs take effect only while the test pumps messages.
class HoverbarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables go into this process because the bar runs here and the programs it starts are
    // to find the sandbox through them.
    for (const auto& [name, value] : box.Env()) setenv(name.c_str(), value.c_str(), 1);
    annotation_record_ = box.suite() + "/../annotation.txt";
    setenv("VANTREL_ANNOTATION_RECORD", annotation_record_.c_str(), 1);
    bin_ = box.suite() + "/plugins/62/bin";
    fs::create_directories(bin_);
    fs::copy(vtest::SuiteDir() + "/plugins/62/bin/Skin", bin_ + "/Skin",
             fs::copy_options::recursive);
    box.CopyProgram("KELM_Annotation", "plugins/62/bin");
    // The fake records the arguments it was started with, which a test reads back through
    // fakeprog::ReadRecords.
    box.InstallFake("plugins/62/bin/Grabframe");
    platform::SetScreenSize(kWidth, kHeight);
    // The bar's timer follows the test clock: a tick comes exactly when a test advances it.
    platform::SetTestClock(100000, 1700000000000);
    // This is a global that outlives the bar: a click on btnScreenShot leaves it false, and
    // without this line the next test in the same process would begin that way.
    keepTopmost = true;
    bar = std::make_unique<CZurarUDWnd>();
    bar->SetProgramFolder(bin_);
    ASSERT_NE(bar->Create(nullptr, kBarTitle, platform::WS_VISIBLE | platform::WS_OVERLAPPEDWINDOW,
                          platform::WS_EX_TOOLWINDOW),
              nullptr)
        << bar->last_error();
    Pump();
  }
  // An annotation program left running would be found by title in the next test and taken for its
  // own. The bar goes before the clock is reset, because its timer follows the test clock.
  void TearDown() override {
    if (HWND annotation = platform::FindWindow(nullptr, kAnnotationTitle))
      platform::SendMessage(annotation, platform::WM_DESTROY, 0, 0);
    bar.reset();
    platform::ResetTestClock();
  }

  // The condition is never true, so this handles messages for the full 30 ms. It suits effects
  // inside this process; anything that waits for another program needs a condition and a longer
  // limit.
  static void Pump() {
    platform::PumpMessagesUntil([] { return false; }, 30);
  }
  RECT Rect() const {
    RECT rect;
    platform::GetWindowRect(bar->GetHWND(), &rect);
    return rect;
  }
  // A mouse message at a screen point, as the system delivers it.
  void Mouse(UINT message, int x, int y) {
    // The cursor is moved as well, so code that asks for the cursor position and code that reads
    // the message see the same point.
    platform::SetCursorPos(x, y);
    POINT client{x, y};
    // The message carries client coordinates. The conversion is made anew for each message, since
    // a drag moves the window and the same screen point then has other client coordinates.
    platform::ScreenToClient(bar->GetHWND(), &client);
    platform::PostMessage(bar->GetHWND(), message, 0, platform::MAKELPARAM(client.x, client.y));
    // Handling each message before the next is posted keeps the window position current for the
    // next conversion.
    Pump();
  }
  POINT Centre(const char* control) {
    // The control must exist, as the result is used unchecked. Its position is relative to the
    // window, hence the conversion to screen coordinates below.
    RECT pos = bar->manager().FindControl(control)->GetPos();
    POINT point{(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2};
    platform::ClientToScreen(bar->GetHWND(), &point);
    return point;
  }
  // Press on `control`, move by (dx, dy) in one step, release there.
  void PressMoveRelease(const char* control, int dx, int dy) {
    // The centre is taken once, before the press. Asking again after the move would give a point
    // that had travelled with the bar.
    POINT at = Centre(control);
    Mouse(platform::WM_LBUTTONDOWN, at.x, at.y);
    Mouse(platform::WM_MOUSEMOVE, at.x + dx, at.y + dy);
    Mouse(platform::WM_LBUTTONUP, at.x + dx, at.y + dy);
  }
  // Triggers the control by name, without mouse messages, so the limit between click and drag
  // plays no part. A failed ASSERT here leaves only this helper; the calling test goes on.
  void Click(const char* control) {
    ASSERT_TRUE(bar->Click(control)) << control;
    Pump();
  }
  // Expects a docked bar, where btnPopup is the visible button.
  void OpenBar() {
    Click("btnPopup");
    ASSERT_EQ(bar->barState, BarUnfolded);
  }
  std::string Annotations() { return vtest::ReadFile(annotation_record_); }
  // Waits until the window's presence equals `shown` and returns false after 15 seconds. With
  // `shown` false it also succeeds when no annotation was ever started.
  bool AnnotationShown(bool shown) {
    return platform::PumpMessagesUntil(
        [&] { return (platform::FindWindow(nullptr, kAnnotationTitle) != nullptr) == shown; },
        15000);
  }
  // The chosen tool is told from the others by its picture: a name ending in "_pressed" against
  // one ending in "_normal".
  std::string Image(const char* control) {
    return bar->manager().FindControl(control)->GetAttribute("normalimage");
  }
  void ConnectTo(const std::string& peer) {
    bar->ConnectMessageCenter({"ws://127.0.0.1:" + std::to_string(box.port()), peer});
  }

  // Members are destroyed in reverse order, so the sandbox folder outlasts the bar that uses it.
  SuiteSandbox box;
  std::string bin_, annotation_record_;
  std::unique_ptr<CZurarUDWnd> bar;
};

TEST_F(HoverbarWindow, StartsDockedAtTheRightEdge) {
  // 1920 - 1895 leaves a strip of 25 pixels on the screen.
  EXPECT_EQ(Rect().left, kWidth - kDockShown);  // 1895
  EXPECT_EQ(Rect().top, kStartTop);
  EXPECT_EQ(Rect().width(), kBarWidth);
  EXPECT_EQ(bar->barState, BarDocked);
  EXPECT_TRUE(bar->manager().FindControl("btnPopup")->IsReallyVisible());
  for (const char* hidden : {"btnHome", "downBtn", "btnBlackPen", "btnScreenShot"})
    EXPECT_FALSE(bar->manager().FindControl(hidden)->IsReallyVisible()) << hidden;
  // What a person sees: the round 60 x 60 background, and nothing of the bar below it.
  platform::Bitmap32 picture;
  ASSERT_TRUE(bar->Render(&picture));
  // The mask drops the alpha byte, so only the colours are compared.
  auto rgb = [&](int x, int y) { return picture.Pixel(x, y) & 0xFFFFFFu; };
  EXPECT_NE(rgb(30, 50), 0xFFFFFFu);
  EXPECT_EQ(rgb(30, 100), 0xFFFFFFu);  // the see-through key
  EXPECT_EQ(rgb(30, 200), 0xFFFFFFu);
}

TEST_F(HoverbarWindow, DraggingDocksAndClampsAtTheEdges) {
  struct Case {
    const char* name;
    bool folded;
    int to_x, to_y;  // where the drag takes the window's top-left corner
    int left, top;   // where it ends after the release
    BarState state;
  };
  // The cases run in this order on one bar. Past a side edge the bar docks and keeps its height on
  // the screen: a left of 1880 becomes 1895. Past the bottom it is pushed up until its present
  // height fits, so the limit differs between folded and unfolded; past the top it stops at 0.
  const Case cases[] = {
      {"past the left edge", false, -10, 300, -kDockHidden, 300, BarDocked},
      {"past the right edge", false, kWidth - 40, 300, kWidth - kDockShown, 300, BarDocked},
      {"below, unfolded", false, 500, kHeight - 100, 500, kHeight - kUnfoldedHeight, BarUnfolded},
      {"below, folded", true, 500, kHeight - 20, 500, kHeight - kFoldedHeight, BarFolded},
      {"above the top", false, 500, -40, 500, 0, BarUnfolded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the bar from the state the last case left to the one this case needs. The fourth case
    // folds it with upBtn, for instance, so the fifth has to unfold it with downBtn.
    if (bar->barState == BarDocked) OpenBar();
    if (c.folded) Click("upBtn");
    if (!c.folded && bar->barState == BarFolded) Click("downBtn");
    const RECT from = Rect();
    // The window moves by as much as the mouse, so the distance is the wanted corner minus the
    // present one.
    PressMoveRelease("btnHome", c.to_x - from.left, c.to_y - from.top);
    EXPECT_EQ(Rect().left, c.left);
    EXPECT_EQ(Rect().top, c.top);
    EXPECT_EQ(bar->barState, c.state);
    EXPECT_EQ(bar->dragging, 0);
  }
}

TEST_F(HoverbarWindow, DockingClosesTheAnnotation) {
  OpenBar();
  Click("btnRedPen");
  ASSERT_TRUE(AnnotationShown(true));
  // Takes the left edge to -20, which is past the screen's edge and so docks the bar.
  PressMoveRelease("btnHome", -Rect().left - 20, 0);
  EXPECT_EQ(Rect().left, -kDockHidden);
  EXPECT_TRUE(AnnotationShown(false));
  EXPECT_NE(Annotations().find("close"), std::string::npos);
}

TEST_F(HoverbarWindow, DisplayChangeDocksAtTheRightEdge) {
  OpenBar();
  // Moves the unfolded bar away from its starting place first, so that position and state both
  // have to change below.
  PressMoveRelease("btnHome", -700, 200);
  platform::SetScreenSize(1280, 720);
  // The last argument, which normally carries the new resolution, is 0 here. The bar has to get
  // the size from the screen itself, so the size is set before the message is sent.
  platform::SendMessage(bar->GetHWND(), platform::WM_DISPLAYCHANGE, 32, 0);
  EXPECT_EQ(Rect().left, 1280 - kDockShown);
  EXPECT_EQ(Rect().top, kStartTop);
  EXPECT_EQ(bar->barState, BarDocked);
}

TEST_F(HoverbarWindow, AMoveOfThreePixelsIsADragNotAClick) {
  struct Case {
    int dx, dy;
    bool clicks;
  };
  // Each axis counts by itself and the sign does not matter: (2, 2) is still a click, while 3 on
  // either axis makes a drag.
  for (const Case& c : {Case{2, 2, true}, Case{-2, 0, true}, Case{3, 0, false}, Case{0, 3, false},
                        Case{-3, -3, false}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    if (bar->barState == BarDocked) OpenBar();
    if (bar->barState == BarFolded) Click("downBtn");
    // At (900, 300) neither docking nor clamping can alter the small moves that follow. After a
    // click case the bar is already there, so this is a press without movement, which leaves it
    // unfolded.
    PressMoveRelease("btnHome", 900 - Rect().left, 300 - Rect().top);  // well inside the screen
    const RECT before = Rect();
    PressMoveRelease("upBtn", c.dx, c.dy);
    // upBtn folds the bar when clicked; after a drag that began on it, the button must not act.
    EXPECT_EQ(bar->barState, c.clicks ? BarFolded : BarUnfolded);
    // The drag counts from the press, so the pixels used to recognise it are not lost: a move of 3
    // shifts the bar by 3.
    EXPECT_EQ(Rect().left - before.left, c.clicks ? 0 : c.dx);  // a drag moves the bar
    EXPECT_EQ(Rect().top - before.top, c.clicks ? 0 : c.dy);
  }
}

// The state stays BarDocked, so the gesture does not count as a click on btnPopup either, which
// would have unfolded the bar.
TEST_F(HoverbarWindow, ADockedBarIsNotDragged) {
  PressMoveRelease("btnPopup", -300, 50);
  EXPECT_EQ(Rect().left, kWidth - kDockShown);
  EXPECT_EQ(bar->barState, BarDocked);
}

// Counts line ends, so a line another program is still writing is not counted until it is
// complete.
size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The front of the order is the topmost window; an empty order gives false.
bool OnTop(HWND hwnd) {
  auto order = platform::GetZOrder();
  return !order.empty() && order.front() == hwnd;
}

TEST_F(HoverbarWindow, StaysOnTopExceptWhileAScreenShotRuns) {
  platform::WNDCLASSEX wc;
  wc.lpszClassName = "HoverbarTestCover";
  wc.lpfnWndProc = platform::DefWindowProc;
  platform::RegisterClassEx(wc);
  HWND cover = platform::CreateWindowEx(platform::WS_EX_TOPMOST, "HoverbarTestCover", "cover",
                                        platform::WS_POPUP | platform::WS_VISIBLE, 0, 0, 50, 50);
  // Changes only the stacking order, leaving place and size alone. The cover is itself a topmost
  // window, so the bar has to raise itself again to get above it.
  auto raise_cover = [&] {
    platform::SetWindowPos(cover, platform::HWND_TOPMOST, 0, 0, 0, 0,
                           platform::SWP_NOMOVE | platform::SWP_NOSIZE);
    ASSERT_TRUE(OnTop(cover));
  };
  auto one_tick = [] {
    // Advancing the clock makes the bar's timer due, and the pump then lets it run.
    platform::AdvanceTestClock(16);
    Pump();
  };
  raise_cover();
  one_tick();
  EXPECT_TRUE(OnTop(bar->GetHWND()));

  OpenBar();
  Click("btnScreenShot");
  EXPECT_FALSE(keepTopmost);
  raise_cover();
  // Several ticks show that the bar holds back for as long as the flag is false, not just for one
  // tick.
  for (int i = 0; i < 5; ++i) one_tick();
  EXPECT_TRUE(OnTop(cover));

  // The real Grabframe, unable to start here (no skin beside it), still ends with 1125.
  // As deep below the suite's root as its own folder, where it finds the suite's libraries.
  fs::create_directories(box.suite() + "/shot/62/bin");
  fs::copy_file(vtest::SuiteDir() + "/plugins/62/bin/Grabframe",
                box.suite() + "/shot/62/bin/Grabframe");
  auto shot = box.Start("shot/62/bin/Grabframe", {}, {{"VANTREL_HEADLESS", "1"}});
  // The ending message is handled in this process, so messages must be pumped while waiting; a
  // plain wait for the program's exit would leave the flag false.
  ASSERT_TRUE(platform::PumpMessagesUntil([] { return keepTopmost; }, 30000));
  box.WaitExit(shot);
  one_tick();
  EXPECT_TRUE(OnTop(bar->GetHWND()));
  platform::DestroyWindow(cover);
  platform::UnregisterClass("HoverbarTestCover");
}

// The "data" of each "monitor" message the peer got, in order.
std::vector<std::string> MonitorModules(HubPeer& tray) {
  std::vector<std::string> modules;
  for (const std::string& text : tray.Received()) {
    rapidjson::Document doc;
    // The peer also gets other hub traffic, such as the "list" messages, which is passed over
    // here.
    if (doc.Parse(text.c_str()).HasParseError() || !doc.IsObject() || !doc.HasMember("action") ||
        std::string(doc["action"].GetString()) != "monitor")
      continue;
    const auto& data = doc["data"];
    EXPECT_TRUE(data.IsObject()) << text;
    // EXPECT does not stop the function, so this keeps the member lookups below from running on a
    // value that is not an object.
    if (!data.IsObject()) continue;
    EXPECT_STREQ(data["action"].GetString(), "trigger");
    const auto& arguments = data["arguments"];
    EXPECT_EQ(arguments.MemberCount(), 3u) << text;
    const std::string id = arguments["session_id"].GetString();
    EXPECT_EQ(id.size(), 35u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(c); }));
    EXPECT_STREQ(arguments["pz_app"].GetString(), "07");
    EXPECT_STREQ(doc["from"].GetString(), "hoverbar");
    modules.push_back(arguments["module"].GetString());
  }
  return modules;
}

TEST_F(HoverbarWindow, ButtonsReportDriveTheAnnotationAndStartGrabframe) {
  ASSERT_TRUE(box.StartHub());
  HubPeer tray(box.port());
  ASSERT_TRUE(tray.Open() && tray.Register("tray"));
  HubPeer book(box.port());
  ASSERT_TRUE(book.Open() && book.Register("eb"));
  ConnectTo("eb");
  // The list naming "hoverbar" shows that the bar's registration is complete, so the reports of
  // the clicks below can be sent.
  ASSERT_FALSE(tray.WaitForText({"\"list\"", "\"hoverbar\""}).empty());

  struct Step {
    const char* button;
    const char* annotation;  // the line the annotation program records; nullptr: none
    bool shown;              // the annotation window afterwards
  };
  // A start is recorded with the tool number and the bar's window handle in decimal. The first
  // start is checked with the handle, the later ones by tool number alone.
  const std::string start = "start 0 " + std::to_string(platform::HandleToLong(bar->GetHWND()));
  // With the annotation running, a tool button sends it a "pen" message; with none running, it
  // starts the program with that tool. btnEraser therefore appears twice: "pen 3 msg" while it
  // runs and "start 3" after btnMouse has closed it. upBtn and btnHome close it too.
  const Step steps[] = {
      {"btnPopup", nullptr, false},      {"btnBlackPen", start.c_str(), true},
      {"btnRedPen", "pen 2 msg", true},  {"btnEraser", "pen 3 msg", true},
      {"btnBluePen", "pen 1 msg", true}, {"btnMouse", "close", false},
      {"btnEraser", "start 3", true},    {"upBtn", "close", false},
      {"downBtn", nullptr, false},       {"btnBlackPen", "start 0", true},
      {"btnHome", "close", false},       {"btnScreenShot", nullptr, false},
  };
  size_t lines = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.button);
    Click(step.button);
    ASSERT_TRUE(AnnotationShown(step.shown));
    if (step.annotation) {
      // The annotation program writes from its own process. Without waiting for a new line, the
      // check could read the line of an earlier step.
      ASSERT_TRUE(WaitFor([&] { return LineCount(Annotations()) > lines; }));
      const std::string text = Annotations();
      // Searching from size - 2 skips the final line end. In "start 0 5\npen 2 msg\n", 20
      // characters long, the search begins at 18, finds the line end at 9, and the last line
      // begins at 10. With a single line nothing is found and the text is taken from 0.
      const size_t begin = text.find_last_of('\n', text.size() - 2);
      const std::string last = text.substr(begin == std::string::npos ? 0 : begin + 1);
      // rfind with position 0 can match only at the beginning, so this checks a prefix and ignores
      // the rest of the line.
      EXPECT_EQ(last.rfind(step.annotation, 0), 0u) << last;
      ++lines;
    }
  }
  // One copy of the annotation program at a time: three starts in all.
  size_t starts = 0;
  for (size_t at = 0; (at = Annotations().find("start ", at)) != std::string::npos; ++at) ++starts;
  EXPECT_EQ(starts, 3u);
  // Home closed the annotation, so the mouse is the chosen tool again and the black pen is back to
  // normal.
  EXPECT_EQ(Image("btnMouse"), "ToolRes/tool_mouse_pressed.png");
  EXPECT_EQ(Image("btnBlackPen"), "ToolRes/tool_blackpen_normal.png");

  ASSERT_TRUE(WaitFor([&] { return MonitorModules(tray).size() >= 7; }));
  // Twelve clicks give seven reports, so some clicks report nothing. "0701" comes from btnPopup
  // and "0705" from btnScreenShot; comparing the whole list also checks the order.
  EXPECT_EQ(MonitorModules(tray),
            (std::vector<std::string>{"0701", "0702", "0704", "0703", "0702", "0706", "0705"}));
  ASSERT_TRUE(WaitFor([&] { return fakeprog::ReadRecords(box.RecordPath()).size() == 1; }));
  const auto grabframe = fakeprog::ReadRecords(box.RecordPath())[0];
  // Grabframe receives the same URL and peer name that the bar was connected with.
  EXPECT_EQ(grabframe.args(),
            (std::vector<std::string>{"ws://127.0.0.1:" + std::to_string(box.port()), "eb"}));
}

TEST_F(HoverbarWindow, HomeAsksThePeerAndFollowsOnlyItsAnswers) {
  ASSERT_TRUE(box.StartHub());
  HubPeer book(box.port()), other(box.port());
  ASSERT_TRUE(book.Open() && book.Register("eb"));
  ASSERT_TRUE(other.Open() && other.Register("main"));
  ConnectTo("eb");
  ASSERT_FALSE(book.WaitForText({"\"list\"", "\"hoverbar\""}).empty());
  OpenBar();
  Click("btnHome");
  EXPECT_FALSE(
      book.WaitForText({"\"action\":\"hoverbar_eb_min\"", "\"from\":\"hoverbar\""}).empty());
  Pump();
  // The click only sends the request; the button keeps its picture until the peer answers.
  EXPECT_EQ(Image("btnHome"), "ToolRes/tool_home_normal.png");

  // The same action from another registered peer must not count, since the bar was told to follow
  // "eb".
  other.Send("hoverbar_eb_min", "hoverbar", "");
  // Nothing should happen here, so the wait has to run its full 500 ms before the check means
  // anything.
  platform::PumpMessagesUntil([] { return false; }, 500);
  EXPECT_TRUE(bar->homeShowsMinimise);
  book.Send("hoverbar_eb_min", "hoverbar", "");
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !bar->homeShowsMinimise; }, 15000));
  EXPECT_EQ(Image("btnHome"), "ToolRes/tool_program_normal.png");
  EXPECT_EQ(bar->manager().FindControl("btnHome")->GetToolTip(), "返回主程序");

  // The hub restarted meanwhile: Home reconnects once and asks again.
  box.StopHub();
  ASSERT_TRUE(box.StartHub());
  HubPeer book_again(box.port());
  // The earlier peer lost its connection with the old hub, so a new one takes the name "eb" before
  // the click and is there to receive the request.
  ASSERT_TRUE(book_again.Open() && book_again.Register("eb"));
  Click("btnHome");
  // The request is now "max" because the earlier answer set homeShowsMinimise to false.
  EXPECT_FALSE(book_again.WaitForText({"\"action\":\"hoverbar_eb_max\""}).empty());
  EXPECT_TRUE(bar->client->IsOpen());
}

TEST_F(HoverbarWindow, WindowMessagesOfTheMainProgramSetHome) {
  OpenBar();
  // SendMessage returns after the window has handled the message, so no pumping is needed before
  // the checks.
  platform::SendMessage(bar->GetHWND(), WM_USER_MAINHIDDEN, 0, 0);
  EXPECT_EQ(Image("btnHome"), "ToolRes/tool_program_normal.png");
  EXPECT_EQ(bar->manager().FindControl("btnHome")->GetAttribute("pushedimage"),
            "ToolRes/tool_program_pressed.png");
  platform::SendMessage(bar->GetHWND(), WM_USER_MAINSHOWN, 0, 0);
  EXPECT_EQ(Image("btnHome"), "ToolRes/tool_home_normal.png");
  EXPECT_EQ(bar->manager().FindControl("btnHome")->GetToolTip(), "最小化主程序");
}

TEST_F(HoverbarWindow, HostileHubTextsChangeNothing) {
  bar->ConnectMessageCenter({"ws://127.0.0.1:1", "eb"});  // no hub there: the texts come here
  // A parser that calls itself for each nested array would go 100000 levels deep on this text.
  std::string deep(100000, '[');
  // The later texts each break one condition: "type" must be the string "logic", "from" must be a
  // string equal to the peer's name, and the action must match in full, so "ebx" and
  // "hoverbar_eb_minimise" are refused.
  const char* texts[] = {
      nullptr,
      "",
      "not json",
      "[1,2]",
      deep.c_str(),
      R"({"type":"logic","action":"hoverbar_eb_min"})",
      R"({"type":"logic","action":"hoverbar_eb_min","from":7})",
      R"({"type":["logic"],"action":"hoverbar_eb_min","from":"eb"})",
      R"({"type":"conn","action":"hoverbar_eb_min","from":"eb"})",
      R"({"type":"logic","action":"hoverbar_eb_min","from":"ebx"})",
      R"({"type":"logic","action":"hoverbar_eb_minimise","from":"eb"})",
  };
  for (const char* text : texts) bar->OnToolbarCenterMessage(text);
  // An accepted text takes effect through the message loop, so the loop must run before the
  // unchanged flag proves anything.
  platform::PumpMessagesUntil([] { return false; }, 200);
  EXPECT_TRUE(bar->homeShowsMinimise);
  // A well-formed text through the same entry does change the flag, which shows that the others
  // failed by their content.
  bar->OnToolbarCenterMessage(R"({"type":"logic","action":"hoverbar_eb_min","from":"eb"})");
  EXPECT_TRUE(platform::PumpMessagesUntil([&] { return !bar->homeShowsMinimise; }, 5000));
}

TEST_F(HoverbarWindow, OneArgumentFormSendsOnlyTheWindowMessage) {
  platform::WNDCLASSEX wc;
  int home_clicks = 0;
  wc.lpszClassName = "HoverbarTestHome";
  // The procedure holds a reference to the local counter, so the window is destroyed before the
  // test returns.
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER_HOMECLICK) ++home_clicks;
    return platform::DefWindowProc(h, m, w, l);
  };
  platform::RegisterClassEx(wc);
  HWND home =
      platform::CreateWindowEx(0, "HoverbarTestHome", "home", platform::WS_POPUP, 0, 0, 5, 5);
  // The single argument is a window handle in decimal: leading spaces and the letters after the
  // digits are ignored. No hub client is made in this form, and the result is -1.
  EXPECT_EQ(bar->ConnectMessageCenter({"  " + std::to_string(platform::HandleToLong(home)) + "ab"}),
            -1);
  EXPECT_EQ(bar->homeWindow, home);
  EXPECT_EQ(bar->client, nullptr);
  OpenBar();
  Click("btnBlackPen");
  Click("btnHome");
  EXPECT_EQ(home_clicks, 1);
  platform::DestroyWindow(home);
  platform::UnregisterClass("HoverbarTestHome");
}

TEST_F(HoverbarWindow, CommandLineForms) {
  const std::string url = PZmcClientDefaultUrl();
  struct Case {
    std::vector<std::string> args;
    long home;
    bool client;
    std::string url, peer;
  };
  // No argument, or more than two, gives the default URL and "eb". One argument is read as a
  // window handle, so "  123ab" gives 123 and "abc" gives 0, and no client is made. Two arguments
  // are the URL and the peer.
  const Case cases[] = {
      {{}, 0, true, url, "eb"},
      {{"  123ab"}, 123, false, url, "eb"},
      {{"abc"}, 0, false, url, "eb"},
      {{"ws://127.0.0.1:1", "main"}, 0, true, "ws://127.0.0.1:1", "main"},
      {{"ws://127.0.0.1:1", "main", "x"}, 0, true, url, "eb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    // Each case gets a new bar without a window, so nothing carries over from the case before.
    CZurarUDWnd fresh;
    fresh.ConnectMessageCenter(c.args);
    EXPECT_EQ(platform::HandleToLong(fresh.homeWindow), c.home);
    // This checks that the client object exists, not that it is connected: no hub is started in
    // this test.
    EXPECT_EQ(fresh.client != nullptr, c.client);
    EXPECT_EQ(fresh.centerUrl, c.url);
    EXPECT_EQ(fresh.peerName, c.peer);
  }
}

TEST(HoverbarTexts, RequestsAndPaths) {
  EXPECT_EQ(
      MonitorRequest("ABC", "0705"),
      R"({"action":"trigger","arguments":{"session_id":"ABC","module":"0705","pz_app":"07"}})");
  // The handle is written as a signed number, so a negative one keeps its sign.
  EXPECT_EQ(AnnotationCommandLine(3, platform::LongToHandle(-42)), "3 -42");
  // Two ids within one second differ.
  EXPECT_NE(MakeSessionId(), MakeSessionId());
  EXPECT_EQ(ConfigPathFor("/opt/suite/plugins/62/bin/Hoverbar"),
            "/opt/suite/plugins/62/bin/Hoverbar.cfg");
  // The dot in the folder name "v1.2" is no extension; only one in the last part of the path, such
  // as ".exe" below, is replaced.
  EXPECT_EQ(ConfigPathFor("/opt/v1.2/Hoverbar"), "/opt/v1.2/Hoverbar.cfg");
  EXPECT_EQ(ConfigPathFor("/opt/bin/Hoverbar.exe"), "/opt/bin/Hoverbar.cfg");
}

}  // namespace
}  // namespace hoverbar
