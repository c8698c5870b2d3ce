// Tab sheets, list double clicks, the key state and dropped files: the window kit's pieces
// for editors with several documents.
#include "platform/ui_pages.h"

#include <gtest/gtest.h>

#include "platform/drop_files.h"
#include "platform/keys.h"
#include "platform/message_loop.h"

namespace platform {
namespace {

using ui::Notification;

// The page control fills the upper part of the form and the list starts at y 210, so a point such
// as (5, 5) belongs to the pages and not to the list. Both controls are added before Create.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = form_.Add<ui::PageControl>("pages", RECT{0, 0, 300, 200});
    list_ = form_.Add<ui::List>("files", RECT{0, 210, 300, 300});
    ASSERT_TRUE(form_.Create(nullptr, "Pages", WS_VISIBLE, 0));
  }
  void Pump() {
    // The condition never holds, so the pump ends by its limit of 100 and not by an event. The
    // tests call this after clicks and injected input, because the effects are seen once the queue
    // has been worked off.
    PumpMessagesUntil([] { return false; }, 100);
  }
  ui::Form form_{"TPagesForm", 320, 320};
  ui::PageControl* pages_ = nullptr;
  ui::List* list_ = nullptr;
};

TEST_F(PagesTest, SheetsSwitchAskAndCloseOnlyWhenAllowed) {
  ui::TabSheet* one = pages_->AddSheet("sheet1", "one");
  ui::TabSheet* two = pages_->AddSheet("sheet2", "two");
  // The first sheet is made active before the callbacks are set, so this switch is neither refused
  // nor counted.
  ASSERT_TRUE(pages_->SetActivePageIndex(0, false));
  int changes = 0;
  bool allow_change = false, allow_close = false;
  std::vector<ui::TabSheet*> asked;
  pages_->OnChanging = [&] { return allow_change; };
  pages_->OnChange = [&] { ++changes; };
  pages_->OnCloseQuery = [&](ui::TabSheet* s) {
    asked.push_back(s);
    return allow_close;
  };
  // A switch the page being left refuses.
  ASSERT_TRUE(form_.Click("sheet2_tab"));
  Pump();
  // Click returned true although the switch was refused: its result tells that the click was
  // delivered, not that the page changed.
  EXPECT_EQ(pages_->GetActivePage(), one);
  allow_change = true;
  ASSERT_TRUE(form_.Click("sheet2_tab"));
  Pump();
  EXPECT_EQ(pages_->GetActivePage(), two);
  EXPECT_TRUE(two->IsVisible());
  EXPECT_FALSE(one->IsVisible());
  // The refused attempt did not reach OnChange; the one count is the switch that went through.
  EXPECT_EQ(changes, 1);
  // Closing: asked, refused, then allowed; the active sheet goes and the other shows.
  ASSERT_TRUE(form_.Click("sheet2_close"));
  Pump();
  EXPECT_EQ(pages_->GetPageCount(), 2);
  allow_close = true;
  ASSERT_TRUE(form_.Click("sheet2_close"));
  Pump();
  // The question is put anew for each click on the close button. After the close, two serves here
  // as an address to compare and must not be used as a sheet.
  EXPECT_EQ(asked, (std::vector<ui::TabSheet*>{two, two}));
  ASSERT_EQ(pages_->GetPageCount(), 1);
  EXPECT_EQ(pages_->GetActivePage(), one);
  EXPECT_TRUE(one->IsVisible());
  // The tab button goes together with its sheet. Its name is the sheet's name with "_tab" added,
  // and the close button's ends in "_close".
  EXPECT_EQ(form_.manager().FindControl("sheet2_tab"), nullptr);
  one->SetCaption("a longer caption");
  EXPECT_EQ(form_.manager().FindControl("sheet1_tab")->GetText(), "a longer caption");
}

TEST_F(PagesTest, ADoubleClickOnAListItemNamesIt) {
  list_->AddItem("a.wav");
  list_->AddItem("b.wav");
  // The items' positions are read below, so the manager is first told that the added items call
  // for an update.
  form_.manager().NeedUpdate();
  std::vector<WPARAM> got;
  list_->On("itemdblclick", [&](const Notification& n) { got.push_back(n.wparam); });
  const RECT second = list_->GetItemAt(1)->GetPos();
  ASSERT_TRUE(InjectMouse(form_, WM_LBUTTONDBLCLK, second.left + 5, second.top + 5));
  ASSERT_TRUE(InjectMouse(form_, WM_LBUTTONDBLCLK, 5, 5));  // not on the list
  Pump();
  // The notification carries the item's index in wparam: 1 is "b.wav". The double click at (5, 5)
  // adds nothing.
  EXPECT_EQ(got, std::vector<WPARAM>{1});
  EXPECT_EQ(list_->GetCurSel(), 1);
}

TEST_F(PagesTest, ModifiersAreDownBetweenTheirKeyMessages) {
  std::vector<std::pair<WPARAM, bool>> seen;  // key, Ctrl down at that moment
  // SetWindowProc hands back the procedure it replaces. The test puts it back at the end because
  // this lambda refers to locals of the test, while the form lives on in the fixture.
  WNDPROC kit = SetWindowProc(form_, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // The range keeps out the WM_KEYDOWN of Ctrl itself, so seen holds the letters alone.
    if (m == WM_KEYDOWN && w >= 'A' && w <= 'Z')
      seen.push_back({w, GetKeyState(static_cast<int>(VK_CONTROL)) < 0});
    return DefWindowProc(h, m, w, l);
  });
  ASSERT_TRUE(InjectKeyChord(form_, {VK_CONTROL}, 'C'));
  ASSERT_TRUE(InjectKeyChord(form_, {}, 'D'));
  Pump();
  EXPECT_EQ(seen, (std::vector<std::pair<WPARAM, bool>>{{'C', true}, {'D', false}}));
  // A key that is down makes the state negative. For 'C' the check is stricter: 0 means that the
  // low toggle bit is clear too.
  EXPECT_GE(GetKeyState(static_cast<int>(VK_CONTROL)), 0);
  EXPECT_EQ(GetKeyState('C'), 0);
  SetWindowProc(form_, kit);
}

TEST_F(PagesTest, DroppedFilesReachOnlyWindowsThatAcceptThem) {
  std::vector<std::string> got;
  // Kept outside the procedure so that the handle can be queried again after DragFinish.
  HDROP handle = 0;
  WNDPROC kit = SetWindowProc(form_, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DROPFILES) {
      handle = static_cast<HDROP>(w);
      for (UINT i = 0; i < DragQueryFileCount(handle); ++i) got.push_back(DragQueryFile(handle, i));
      DragFinish(handle);
      return 0;
    }
    return DefWindowProc(h, m, w, l);
  });
  // A refused drop returns false and leaves nothing in the queue: got later holds the two paths of
  // the accepted drop alone.
  EXPECT_FALSE(InjectDropFiles(form_, {"/x/a.wav"}));
  DragAcceptFiles(form_, true);
  // 3 + 300 + 4 = 307 characters, more than the 260 of the classic MAX_PATH, so a path cut to a
  // fixed buffer would show.
  const std::string long_path = "/x/" + std::string(300, 'n') + ".wav";
  ASSERT_TRUE(InjectDropFiles(form_, {"/x/a.wav", long_path}));
  Pump();
  EXPECT_EQ(got, (std::vector<std::string>{"/x/a.wav", long_path}));
  EXPECT_EQ(DragQueryFileCount(handle), 0u);  // finished
  EXPECT_EQ(DragQueryFile(handle, 0), "");
  DragAcceptFiles(form_, false);
  EXPECT_FALSE(InjectDropFiles(form_, {"/x/a.wav"}));
  SetWindowProc(form_, kit);
}

}  // namespace
}  // namespace platform
