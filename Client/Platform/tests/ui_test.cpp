// The window kit: a skin read from a zip, clicks and other input reaching Notify, control
// timers under the test clock, modal results, forms built in code, the tray icon and menus.
#include "platform/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/ui_shell.h"
#include "temp_dir.h"

namespace platform {
namespace {

using ui::Notification;

// The colour of the picture packed into the zip, looked for again in the rendered pixels.
const Argb kRed = MakeArgb(255, 255, 0, 0);

// Gives each test its own temporary folder with a freshly written skin archive, and afterwards
// takes down the windows and the process-wide settings a test may have left.
class UiTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-ui-test"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    zip_path_ = dir_ + "/PZTrayRes.zip";
    // The archive: the skin from the source tree and a picture made here.
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(Bitmap32(10, 10, kRed), &png));
    int err = 0;
    zip_t* archive = zip_open(zip_path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(archive, nullptr);
    std::ifstream in(std::string(UI_TEST_SKINS) + "/Skin/confirm.xml", std::ios::binary);
    xml_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(xml_.empty());
    // With a last argument of 0 libzip neither copies nor frees the buffer. It reads the bytes in
    // zip_close, so xml_ and png must stay alive and unchanged until then.
    zip_source_t* xml_source = zip_source_buffer(archive, xml_.data(), xml_.size(), 0);
    zip_source_t* png_source = zip_source_buffer(archive, png.data(), png.size(), 0);
    ASSERT_GE(zip_file_add(archive, "Skin/confirm.xml", xml_source, 0), 0);
    ASSERT_GE(zip_file_add(archive, "Skin/OK.PNG", png_source, 0), 0);  // found case-blind
    // The archive is written to disk here, so errors in writing it show at this call and not at
    // the adds above.
    ASSERT_EQ(zip_close(archive), 0);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT leaves its windows open; they are destroyed here and
    // the messages this causes are pumped, so the next test starts with an empty desktop and
    // queue.
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    PumpMessages();
    ResetTestClock();
    // The policy set by the menu test refers to locals of that test, which are gone by now.
    SetMenuChoicePolicy(nullptr);
  }
  std::string dir_, zip_path_, xml_;
};

// The shape of a program's window: names its class and skin, records what Notify sees.
class ConfirmWindow : public ui::Window {
 public:
  // The file name can be replaced so that a test can ask for a skin that is missing or broken.
  explicit ConfirmWindow(std::shared_ptr<ui::SkinSource> skin, std::string file = "confirm.xml")
      : skin_(std::move(skin)), file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "ConfirmWndClass"; }
  std::string GetSkinFolder() const override { return "Skin"; }
  std::string GetSkinFile() const override { return file_; }
  std::shared_ptr<ui::SkinSource> GetSkinSource() const override { return skin_; }
  std::unique_ptr<ui::Control> CreateControl(const std::string& tag) override {
    // The hook for tags the kit does not know itself. The class name given here is what GetClass
    // reports for the control "custom"; other tags get null, which means that this window has no
    // control for them either.
    if (tag == "Mystery") return std::make_unique<ui::Container>("MysteryUI");
    return nullptr;
  }
  void Notify(const Notification& n) override {
    // The record is "type:sender", with wparam added for the two types where it matters: timer 7
    // on the title gives "timer:title:7". Without a sender or a sender's name the part after the
    // colon is empty, as in "itemclick:".
    seen.push_back(
        n.type + ":" + (n.sender ? n.sender->GetName() : "") +
        (n.type == "timer" || n.type == "itemselect" ? ":" + std::to_string(n.wparam) : ""));
    // Just the OK button closes the window, so tests can click the others, "closeBtn" included,
    // and go on using it.
    if (n.type == "click" && n.sender->GetName() == "okBtn") Close(close_code);
  }
  std::vector<std::string> seen;
  // The code handed to Close, which ShowModal returns to its caller.
  int close_code = 1;

 private:
  std::shared_ptr<ui::SkinSource> skin_;
  std::string file_;
};

TEST_F(UiTest, LayoutFromAZipAndClicksReachNotify) {
  std::string error;
  auto skin = ui::SkinSource::FromZip(zip_path_, &error);
  ASSERT_TRUE(skin) << error;
  ConfirmWindow window(skin);
  ASSERT_TRUE(window.Create(nullptr, "", WS_SYSMENU | WS_MINIMIZEBOX, 0)) << window.last_error();
  window.ShowWindow();
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.width(), 300);  // from the skin's size
  EXPECT_EQ(rect.height(), 200);
  auto& pm = window.manager();
  EXPECT_EQ(pm.GetCaptionRect(), (RECT{0, 0, 0, 30}));
  EXPECT_EQ(pm.GetRoundCorner().cx, 6);
  EXPECT_EQ(GetClassName(window), "ConfirmWndClass");

  // Layout: inside the inset, rows of fixed height with 5 between them and the tab pages
  // taking the rest (190 - 30 - 30 - 1 - 3 * 5 = 114); in the button row the fixed widths
  // and 10 between them, the empty control stretching, the hidden button taking nothing.
  ui::Control* ok = pm.FindControl("okBtn");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->GetClass(), "ButtonUI");
  // The numbers follow from the row heights: the pages run from 35 to 35 + 114 = 149, and the
  // button row starts 5 below that, at 154. From the right edge at 290, 80 for cancel and a gap of
  // 10 put the OK button's right edge at 200.
  EXPECT_EQ(pm.FindControl("pages")->GetPos(), (RECT{10, 35, 290, 149}));
  EXPECT_EQ(ok->GetPos(), (RECT{120, 154, 200, 184}));
  EXPECT_EQ(pm.FindControl("cancelBtn")->GetPos(), (RECT{210, 154, 290, 184}));
  // The floater keeps its own place: its left edge at 5 is outside the inset of 10, and it
  // overlaps both the pages and the button row without moving them.
  EXPECT_EQ(pm.FindControl("floater")->GetPos(), (RECT{5, 150, 25, 170}));
  EXPECT_EQ(pm.FindControl(POINT{150, 170}), ok);
  // This point also lies within the button row, from 154 to 184, yet the floating control is the
  // one found.
  EXPECT_EQ(pm.FindControl(POINT{12, 160})->GetName(), "floater");
  EXPECT_EQ(pm.FindControl("title")->GetText(), "确认退出");
  EXPECT_EQ(ok->GetTextColor(), 0xFF102030u);  // from <Default>
  EXPECT_EQ(pm.FindControl("custom")->GetClass(), "MysteryUI");

  ASSERT_TRUE(window.Click("cancelBtn"));
  ASSERT_TRUE(window.Click("closeBtn"));
  // A hidden button and an unknown name are both refused with false, and neither leaves an entry
  // in seen.
  EXPECT_FALSE(window.Click("hiddenBtn"));
  EXPECT_FALSE(window.Click("noSuchBtn"));
  // A press on one button and a release on another is no click.
  RECT c = pm.FindControl("cancelBtn")->GetPos();
  // Press and release are injected separately, each 2 pixels inside its button, so that both
  // surely hit a control and differ only in which one.
  InjectMouse(window, WM_LBUTTONDOWN, c.left + 2, c.top + 2, MK_LBUTTON);
  InjectMouse(window, WM_LBUTTONUP, ok->GetPos().left + 2, ok->GetPos().top + 2);
  PumpMessages();
  // The whole list is compared, so a click wrongly made from the split press and release would
  // show as an extra entry.
  EXPECT_EQ(window.seen,
            (std::vector<std::string>{"windowinit:root", "click:cancelBtn", "click:closeBtn"}));

  // Drawn as the skin says: the picture from the zip at the button's corner.
  Bitmap32 picture;
  ASSERT_TRUE(window.Render(&picture));
  // The OK button starts at (120, 154), so this pixel is 5 in from its corner and inside the 10 by
  // 10 picture. The next one, at y 186, is 2 below the button and shows the background.
  EXPECT_EQ(picture.Pixel(125, 159), kRed);
  EXPECT_EQ(picture.Pixel(150, 186), MakeArgb(255, 0xF0, 0xF0, 0xF0));
  // The top byte is alpha. The corner is still opaque here, since no region has been set; the same
  // pixel is checked again after the cut.
  EXPECT_EQ(picture.Pixel(0, 0) >> 24, 0xFFu);
  // The rounded corners a window cuts with the skin's corner size.
  SIZE corner = pm.GetRoundCorner();
  // The rectangle is one larger each way than the 300 by 200 window. With a corner size of 6 the
  // pixel at (0, 0) falls outside the region and is rendered with alpha 0.
  SetWindowRgn(window, RECT{0, 0, 301, 201}, corner.cx, corner.cy, true);
  // An empty value takes the picture away, which proves that the red seen above came from it.
  ok->SetAttribute("bkimage", "");
  ASSERT_TRUE(window.Render(&picture));
  EXPECT_EQ(picture.Pixel(0, 0) >> 24, 0u);
  EXPECT_NE(picture.Pixel(125, 159), kRed);
}

TEST_F(UiTest, OptionsTabsEditsListsAndAttributes) {
  // The same skin read from the source folder instead of the archive, so no picture or zip is
  // involved.
  ConfirmWindow window(ui::SkinSource::FromFolder(UI_TEST_SKINS));
  ASSERT_TRUE(window.Create(nullptr, "", 0, WS_EX_TOOLWINDOW));
  window.ShowWindow();
  auto& pm = window.manager();
  auto* a = pm.Find<ui::Option>("optA");
  auto* b = pm.Find<ui::Option>("optB");
  auto* check = pm.Find<ui::Option>("check");
  ASSERT_TRUE(a && b && check);
  EXPECT_TRUE(a->IsSelected());
  // The two options share a group: selecting B deselects A without a click on A.
  window.Click("optB");
  window.Click("check");
  PumpMessages();
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(b->IsSelected());
  EXPECT_TRUE(check->IsSelected());  // no group: a toggle
  // Typing into the edit once it has the focus.
  window.Click("nameEdit");
  PostMessage(window, WM_CHAR, 'h', 0);
  // WM_CHAR carries one UTF-16 unit, while the edit's text is compared as UTF-8 below.
  PostMessage(window, WM_CHAR, 0x4E2D, 0);  // 中
  PostMessage(window, WM_CHAR, 'x', 0);
  // Backspace takes the 'x' away again. The text goes "h", "h中", "h中x", "h中", which makes the four
  // textchanged entries below; Return adds its own event and changes no text.
  InjectKey(window, VK_BACK);
  InjectKey(window, VK_RETURN);
  PumpMessages();
  EXPECT_EQ(pm.FindControl("nameEdit")->GetText(), "h中");
  std::vector<std::string> expected{
      "windowinit:root",      "click:optB",           "selectchanged:optA",
      "selectchanged:optB",   "click:check",          "selectchanged:check",
      "textchanged:nameEdit", "textchanged:nameEdit", "textchanged:nameEdit",
      "textchanged:nameEdit", "return:nameEdit"};
  // The order matters too: a click comes before the selection changes it causes, and the option
  // losing the selection reports before the one gaining it. The click into the edit leaves no
  // click entry.
  EXPECT_EQ(window.seen, expected);

  auto* pages = pm.Find<ui::TabLayout>("pages");
  ASSERT_TRUE(pages);
  // The list sits on the second page. IsReallyVisible takes the pages around a control into
  // account, so switching the page changes the answer for the list and for the edit.
  EXPECT_FALSE(pm.FindControl("items")->IsReallyVisible());
  // An index past the last page is refused, and the selection stays where it was.
  EXPECT_FALSE(pages->SelectItem(5));
  ASSERT_TRUE(pages->SelectItem(1));
  EXPECT_TRUE(pm.FindControl("items")->IsReallyVisible());
  EXPECT_FALSE(pm.FindControl("nameEdit")->IsReallyVisible());
  window.seen.clear();
  auto* list = pm.Find<ui::List>("items");
  ui::Control* second = list->GetItemAt(1);
  RECT r = second->GetPos();
  InjectClick(window, r.left + 3, r.top + 3);
  PumpMessages();
  EXPECT_EQ(list->GetCurSel(), 1);
  // The list itself sends itemselect with the new index 1; itemclick comes from an item without a
  // name, hence nothing after its colon.
  EXPECT_EQ(window.seen, (std::vector<std::string>{"itemselect:items:1", "itemclick:"}));
  auto* progress = pm.Find<ui::Progress>("progress");
  EXPECT_EQ(progress->GetValue(), 50);  // 80 clamped to max
  progress->SetValue(-4);
  // Values below the range are held at its lower end, as 80 was held at the upper end.
  EXPECT_EQ(progress->GetValue(), 0);

  // Attributes set at run time change the layout.
  ui::Control* cancel = pm.FindControl("cancelBtn");
  cancel->SetFixedWidth(40);
  // The position is right at once, with no messages pumped in between.
  EXPECT_EQ(cancel->GetPos().width(), 40);
  cancel->SetVisible(false);
  EXPECT_FALSE(window.Click("cancelBtn"));
  cancel->SetAttribute("tooltip", "返回主程序");
  EXPECT_EQ(cancel->GetToolTip(), "返回主程序");
  EXPECT_EQ(cancel->GetAttribute("tooltip"), "返回主程序");
  pm.FindControl("okBtn")->SetEnabled(false);
  window.seen.clear();
  // The result of Click is left unchecked here: what counts is that a disabled button sends no
  // event.
  window.Click("okBtn");
  PumpMessages();
  EXPECT_TRUE(window.seen.empty());
}

// A name that the control's kind does not read changes nothing, so it is reported (once per
// kind and name), from a skin, from its defaults or from code; the names a kind reads are not.
TEST_F(UiTest, AttributesAControlDoesNotKnowAreReported) {
  // Collects the debug output for exact comparison. The sink refers to this local, so it is
  // removed at the end of the test.
  std::vector<std::string> said;
  SetDebugOutputSink([&](const std::string& text) { said.push_back(text); });
  auto unknown = [](const std::string& kind, const std::string& name) {
    return "ui: warning: " + kind + " does not know the attribute \"" + name +
           "\"; it changes nothing";
  };
  struct Case {
    const char* what;
    const char* xml;
    std::vector<std::string> reported;
  };
  // No pair of kind and name may appear in two cases, since a pair that was reported once stays
  // silent afterwards. The second case uses this within itself: two buttons with an inset, one
  // line expected.
  const Case cases[] = {
      {"what each kind reads",
       R"(<Window size="200,100"><VerticalLayout inset="2,2,2,2" childpadding="3">
            <TabLayout selectedid="0"><Label align="center" showhtml="true" text="a"/></TabLayout>
            <Button hotimage="h.png" hotbkcolor="#FF000000" normalimage="n.png"/>
            <Option group="g" selected="true" selectedimage="s.png"/>
            <Edit readonly="true" password="true"/><Progress min="0" max="9" forecolor="#FF00FF00"/>
          </VerticalLayout></Window>)",
       {}},
      {"an inset on a button (only containers lay out one), twice",
       R"(<Window><HorizontalLayout><Button name="a" inset="20,0,0,0"/>
            <Button name="b" inset="20,0,0,0"/></HorizontalLayout></Window>)",
       {unknown("ButtonUI", "inset")}},
      {"a button's picture on a label, through the defaults",
       R"(<Window><Default name="Label" value="hotimage=&quot;h.png&quot;"/>
            <VerticalLayout><Label/></VerticalLayout></Window>)",
       {unknown("LabelUI", "hotimage")}},
      {"a name no kind reads, on a container",
       R"(<Window><VerticalLayout colour="#FF0000FF"/></Window>)",
       {unknown("VerticalLayoutUI", "colour")}},
  };
  for (const Case& c : cases) {
    said.clear();
    ui::PaintManager manager;
    std::string error;
    // The controls are built all the same: an unknown attribute is a warning, unlike an unknown
    // tag, which makes CreateFromText return null.
    EXPECT_NE(ui::DialogBuilder::CreateFromText(c.xml, &manager, nullptr, &error), nullptr)
        << c.what << ": " << error;
    // Equality, not a search: a report about an attribute that the kind does read fails the case
    // as well.
    EXPECT_EQ(said, c.reported) << c.what;
  }
  // From code, as a program sets it.
  said.clear();
  // A button with no window or manager around it reports just the same. "normalimage" is known to
  // buttons and stays silent.
  ui::Button button;
  button.SetAttribute("textpadding", "4,0,0,0");
  button.SetAttribute("normalimage", "n.png");
  EXPECT_EQ(said, (std::vector<std::string>{unknown("ButtonUI", "textpadding")}));
  SetDebugOutputSink(nullptr);
}

// Beside the debugger's output, the report is a warning for whoever runs the program: in the
// program's own log when it has one, and once on its terminal (the standard error stream),
// whether that log shows its warnings there itself or not.
TEST_F(UiTest, AnUnknownAttributeIsAWarningOfTheProgramsLogAndItsTerminal) {
  struct Case {
    const char* what;
    bool has_log;
    bool log_reaches_terminal;
    const char* attribute;  // one per case: each kind and name is reported once
  };
  const Case cases[] = {{"no log of its own", false, false, "colour1"},
                        {"a log apart from the terminal", true, false, "colour2"},
                        {"a log that shows its warnings on the terminal", true, true, "colour3"}};
  ::unsetenv("VANTREL_DEBUG_OUTPUT");  // the debugger's output goes nowhere, as in a program
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> logged;
    if (c.has_log) {
      // The second argument tells the kit whether this log puts its warnings on the terminal
      // itself.
      SetWarningLog([&](const std::string& text) { logged.push_back(text); },
                    c.log_reaches_terminal);
    }
    ::testing::internal::CaptureStderr();
    {
      // Two buttons set the same attribute, so a report made per control would show up twice.
      ui::Button first, second;
      first.SetAttribute(c.attribute, "1");
      second.SetAttribute(c.attribute, "2");
    }
    const std::string terminal = ::testing::internal::GetCapturedStderr();
    // The log function refers to this round's logged, so it is removed before the round ends.
    SetWarningLog(nullptr, false);

    const std::string line = "ui: warning: ButtonUI does not know the attribute \"" +
                             std::string(c.attribute) + "\"; it changes nothing";
    EXPECT_EQ(logged, c.has_log ? std::vector<std::string>{line} : std::vector<std::string>{});
    // In the third case the terminal stays empty: the log claims to print the line itself, and
    // this one just collects it. If the kit wrote it as well, a user would read it twice.
    EXPECT_EQ(terminal, c.log_reaches_terminal ? "" : line + "\n");
  }
}

TEST_F(UiTest, ControlTimersFollowTheTestClock) {
  // The test clock is set before the window exists, so its timers are counted from 0 in test time
  // and nothing here waits for real time.
  SetTestClock(0, 0);
  ConfirmWindow window(ui::SkinSource::FromFolder(UI_TEST_SKINS));
  ASSERT_TRUE(window.Create(nullptr, "", 0, 0));
  ui::Control* title = window.manager().FindControl("title");
  ASSERT_TRUE(window.manager().SetTimer(title, 7, 100));
  PumpMessages();
  // Drops "windowinit:root", so that what follows is the timer alone.
  window.seen.clear();
  // The interval is 100: at 99 nothing is due, and one more step reaches it exactly.
  AdvanceTestClock(99);
  PumpMessages();
  EXPECT_TRUE(window.seen.empty());
  AdvanceTestClock(1);
  PumpMessages();
  EXPECT_EQ(window.seen, (std::vector<std::string>{"timer:title:7"}));
  ASSERT_TRUE(window.manager().KillTimer(title, 7));
  // Five more intervals pass after the timer was killed; the count stays at the single entry from
  // before.
  AdvanceTestClock(500);
  PumpMessages();
  EXPECT_EQ(window.seen.size(), 1u);
}

// Deletes itself when its window goes, as the kit's windows usually do.
class SelfDeletingWindow : public ConfirmWindow {
 public:
  using ConfirmWindow::ConfirmWindow;
  // The count is raised first, because finals is a member and goes with the object. Since the
  // object deletes itself here, it must be made with new and must not be owned by anything else.
  void OnFinalMessage(HWND) override {
    ++*finals;
    delete this;
  }
  // Shared so that a test holding a copy can still read the count after the window has gone.
  std::shared_ptr<int> finals = std::make_shared<int>(0);
};

TEST_F(UiTest, ModalWindowReturnsTheCloseCode) {
  auto* window = new SelfDeletingWindow(ui::SkinSource::FromZip(zip_path_));
  window->close_code = 42;
  // Copied now, because window must not be touched after ShowModal.
  auto finals = window->finals;
  HWND hwnd = window->Create(nullptr, "", 0, 0);
  ASSERT_TRUE(hwnd);
  ASSERT_TRUE(window->Click("okBtn"));  // waits in the queue for the modal loop
  EXPECT_EQ(window->ShowModal(), 42);   // the object is gone now
  EXPECT_EQ(*finals, 1);
  EXPECT_FALSE(IsWindow(hwnd));

  // An outer WM_QUIT ends the modal loop and is passed on.
  ConfirmWindow second(ui::SkinSource::FromZip(zip_path_));
  ASSERT_TRUE(second.Create(nullptr, "", 0, 0));
  // Posted before ShowModal, so the modal loop is the one that meets it. Were it swallowed there,
  // the program's main loop would go on running after being told to quit.
  PostQuitMessage(5);
  second.ShowModal();
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  // The exit code survives being passed on.
  EXPECT_EQ(msg.wParam, 5);
}

TEST_F(UiTest, BadSkinsFailCreationWithAReason) {
  struct Case {
    std::string file, expected_error;
  } cases[] = {{"missing.xml", "not found"}, {"broken.xml", "line"}};
  for (const auto& c : cases) {
    ConfirmWindow window(ui::SkinSource::FromFolder(UI_TEST_SKINS), c.file);
    // Creation fails as a whole: no window handle comes back, and the reason is kept in
    // last_error.
    EXPECT_EQ(window.Create(nullptr, "", 0, 0), nullptr) << c.file;
    // For the broken skin the reason must mention a line, so that whoever wrote the XML can find
    // the place.
    EXPECT_NE(window.last_error().find(c.expected_error), std::string::npos) << window.last_error();
  }
  std::string error;
  EXPECT_EQ(ui::SkinSource::FromZip(dir_ + "/nothing.zip", &error), nullptr);
  EXPECT_FALSE(error.empty());
  std::string not_zip = dir_ + "/fake.zip";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when FromZip opens it.
  std::ofstream(not_zip) << "not an archive";
  EXPECT_EQ(ui::SkinSource::FromZip(not_zip, &error), nullptr);
  // With neither a manager nor a callback there is nobody to supply a control for the tag, and the
  // whole layout is refused.
  EXPECT_EQ(
      ui::DialogBuilder::CreateFromText("<Window><Unknown/></Window>", nullptr, nullptr, &error),
      nullptr);
}

TEST_F(UiTest, FormsRouteEventsToTheirControls) {
  SetTestClock(0, 0);
  ui::Form form("TCameraForm", 320, 240);
  auto* snap = form.Add<ui::Button>("btnSnap", RECT{10, 10, 90, 40});
  auto* status = form.Add<ui::Label>("lblStatus", RECT{10, 50, 200, 70});
  int clicks = 0, ticks = 0;
  // The handler belongs to this one control and event; the sender in the notification is the
  // button itself, which gives "snap btnSnap" below.
  snap->On("click", [&](const Notification& n) {
    ++clicks;
    status->SetText("snap " + n.sender->GetName());
  });
  ASSERT_TRUE(form.Create(nullptr, "Camera", WS_VISIBLE, 0));
  RECT rect;
  GetWindowRect(form, &rect);
  EXPECT_EQ(rect.width(), 320);
  EXPECT_EQ(form.manager().FindControl(POINT{50, 20}), snap);
  // The callback kills its own timer while it is running, on the second tick.
  ASSERT_TRUE(form.SetFormTimer(1, 40, [&] {
    if (++ticks == 2) form.KillFormTimer(1);
  }));
  form.Click("btnSnap");
  PumpMessages();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(status->GetText(), "snap btnSnap");
  // Four steps of 40 would give four ticks; ticks stays at 2 because the timer ended itself after
  // the second.
  for (int i = 0; i < 4; ++i) {
    AdvanceTestClock(40);
    PumpMessages();
  }
  EXPECT_EQ(ticks, 2);
  Bitmap32 picture;
  ASSERT_TRUE(form.Render(&picture));
  EXPECT_EQ(picture.width(), 320);
}

TEST_F(UiTest, TrayIconAndMenuModels) {
  WNDCLASSEX wc;
  std::vector<MSG> got;
  wc.lpszClassName = "PZTRAY";
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Keeps just the icon's callback message and menu commands, so the counts below are not
    // disturbed by the window's other messages.
    if (m == 32869 || m == WM_COMMAND) got.push_back(MSG{h, m, w, l, 0, {}});
    return DefWindowProc(h, m, w, l);
  };
  RegisterClassEx(wc);
  HWND tray = CreateWindowEx(0, "PZTRAY", "PZTray", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                             CW_USEDEFAULT, 0);
  ASSERT_TRUE(tray);
  NOTIFYICONDATA nid;
  nid.hWnd = tray;
  nid.uID = 32869;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  nid.uCallbackMessage = 32869;
  nid.hIcon = 133;
  // The tip is cut to 127 characters, as the Windows field holds 128 including the closing zero.
  nid.szTip = std::string(200, 'x');
  // The history outlives a single test, so it is emptied here for the count of four at the end to
  // hold.
  ClearNotifyIconHistory();
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
  // The same window and id cannot be added twice. The refused attempt is still written to the
  // history.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));
  nid.hIcon = 134;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &nid));
  auto icons = GetNotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].icon, 134);
  EXPECT_EQ(icons[0].tip.size(), 127u);
  ASSERT_TRUE(ClickNotifyIcon(tray, 32869, WM_RBUTTONDOWN));
  PumpMessages();
  ASSERT_EQ(got.size(), 1u);
  // The callback message brings the mouse message in lParam.
  EXPECT_EQ(got[0].lParam, static_cast<LPARAM>(WM_RBUTTONDOWN));

  HMENU bar = CreateMenu(), popup = CreatePopupMenu();
  AppendMenu(popup, MF_STRING, 32776, "主面板");
  AppendMenu(popup, MF_STRING | MF_GRAYED, 32781, "检测更新");
  AppendMenu(popup, MF_STRING, 32779, "退出");
  ASSERT_TRUE(AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(popup), "Floating"));
  HMENU sub = GetSubMenu(bar, 0);
  ASSERT_EQ(sub, popup);
  // The item is found by its command id, not by its position; an id that the menu does not have is
  // refused.
  ASSERT_TRUE(SetMenuItemBitmaps(sub, 32781, MF_BYCOMMAND, 144, 144));
  EXPECT_FALSE(SetMenuItemBitmaps(sub, 99999, MF_BYCOMMAND, 1, 1));
  // The user's choices in the order the menus are shown: exit, the grayed item, and 0 for a menu
  // closed without a choice.
  std::vector<UINT> script{32779, 32781, 0};
  SetMenuChoicePolicy([&](const ShownMenu& shown) {
    // The item at index 1 is the grayed 32781, which was given the bitmap 144.
    EXPECT_EQ(shown.items[1].bitmap, 144);
    UINT choice = script.front();
    script.erase(script.begin());
    return choice;
  });
  // Without TPM_RETURNCMD the result tells whether something was chosen, and the choice itself
  // arrives as WM_COMMAND. With the flag the command id would be the result.
  EXPECT_EQ(TrackPopupMenu(sub, TPM_RIGHTBUTTON, 10, 20, 0, tray), 1);
  EXPECT_EQ(TrackPopupMenu(sub, TPM_RETURNCMD, 10, 20, 0, tray), 0);    // grayed: not chosen
  EXPECT_EQ(TrackPopupMenu(sub, TPM_RIGHTBUTTON, 10, 20, 0, tray), 0);  // dismissed
  PumpMessages();
  // One entry more than before: the grayed and the dismissed menus sent no command.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message, WM_COMMAND);
  EXPECT_EQ(LOWORD(got[1].wParam), 32779);
  EXPECT_EQ(MenuHistory().back().x, 10);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(popup), -1);  // went with its parent

  ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &nid));
  EXPECT_TRUE(GetNotifyIcons().empty());
  EXPECT_FALSE(ClickNotifyIcon(tray, 32869, WM_LBUTTONDOWN));
  auto history = NotifyIconHistory();
  // Add, refused add, modify and delete. The click on the icon is not part of this history.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_FALSE(history[1].ok);
  EXPECT_EQ(history[2].message, NIM_MODIFY);
  DestroyWindow(tray);
  UnregisterClass("PZTRAY");
}

// What a hidden control or child window covered is painted again from what lies beneath (here
// nothing but the window's background): no ghost of it stays on the window.
TEST_F(UiTest, HidingAControlOrAChildWindowRepaintsWhatItCovered) {
  const Argb white = MakeArgb(255, 255, 255, 255);
  ui::Form form("THideForm", 200, 120);
  auto* menu = form.Add<ui::VerticalLayout>("PnlSave", RECT{100, 60, 180, 100});
  menu->SetAttribute("bkcolor", "#FFFF0000");
  // The last argument puts the button into the panel instead of directly on the form, so it must
  // vanish together with the panel.
  auto* item = form.Add<ui::Button>("ImgBtnSavePc", RECT{0, 0, 80, 20}, menu);
  item->SetText("保存到电脑");
  ASSERT_TRUE(form.Create(nullptr, "Hide", WS_VISIBLE, 0));
  Bitmap32 picture;
  ASSERT_TRUE(form.Render(&picture));
  // The pixel lies near the panel's lower edge, clear of the button at its top, and so shows the
  // panel's own colour.
  EXPECT_EQ(picture.Pixel(140, 95), kRed);
  menu->SetVisible(false);
  ASSERT_TRUE(form.Render(&picture));
  EXPECT_EQ(picture.Pixel(140, 95), white);

  // A child window: its parent paints nothing of its own, so only an erasing paint clears
  // what was drawn under the child's place.
  WNDCLASSEX wc;
  wc.lpszClassName = "THideParent";
  std::vector<PAINTSTRUCT> paints;
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
    PAINTSTRUCT ps;
    // BeginPaint marks the area as painted; without it WM_PAINT would keep coming. It also fills
    // in the erase flag and rectangle that are checked below.
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    paints.push_back(ps);
    return 0;
  };
  ASSERT_NE(RegisterClassEx(wc), 0);
  HWND parent = CreateWindowEx(0, "THideParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120);
  // The child uses the same class, so its paints are recorded in the same list as the parent's.
  // Its place in the parent is (20, 30) to (20 + 50, 30 + 40) = (70, 70).
  HWND child = CreateWindowEx(0, "THideParent", "", WS_CHILD | WS_VISIBLE, 20, 30, 50, 40, parent);
  ASSERT_TRUE(parent && child);
  // The first paints are done before the red is drawn; otherwise they could wipe it and the test
  // would prove nothing.
  PumpMessages();
  Bitmap32* surface = GetWindowSurface(parent);
  ASSERT_NE(surface, nullptr);
  FillRect(surface, RECT{20, 30, 70, 70}, kRed);  // stale pixels where the child is
  // From here on the list holds just what hiding the child causes.
  paints.clear();
  ShowWindow(child, SW_HIDE);
  PumpMessages();
  ASSERT_FALSE(paints.empty());
  EXPECT_TRUE(paints.back().fErase);
  // The paint covers exactly the child's former place, not the whole parent.
  EXPECT_EQ(paints.back().rcPaint, (RECT{20, 30, 70, 70}));
  ASSERT_TRUE(RenderWindow(parent, &picture));
  // The pixel lies inside the red block, so white shows that the erase reached the surface.
  EXPECT_EQ(picture.Pixel(40, 50), white);
  // Destroying the parent takes the child with it, so no window of the class is left when it is
  // unregistered.
  DestroyWindow(parent);
  UnregisterClass("THideParent");
}

}  // namespace
}  // namespace platform
