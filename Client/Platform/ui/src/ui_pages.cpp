/*
 * Tabbed pages: a strip of header buttons above a stack of sheets that share one rectangle, with
 * the active sheet visible. AddSheet hands a header to the strip and a sheet to the control;
 * sheets_ holds plain pointers that give the pages their order, so it must change together with
 * the two containers. Tab clicks, and removals that affect the active page, go through
 * SetActivePageIndex, which sets visibility and tab colours. A close click first asks OnCloseQuery
 * and then removes the sheet by way of a timer.
 */
#include "platform/ui_pages.h"

#include <algorithm>

#include "platform/message_loop.h"

namespace platform {
namespace ui {

namespace {
constexpr int kCloseWidth = 18;
constexpr int kTabPadding = 20;
}  // namespace

void TabSheet::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (tab_) tab_->SetText(caption);
  if (header_) {
    const Font font = manager_ ? manager_->GetFont(-1) : Font{};
    // A caption 50 wide gives 50 + 20 = 70, or 88 with a close button, so close_ must be set
    // before this runs.
    header_->SetFixedWidth(MeasureText(caption, font) + kTabPadding + (close_ ? kCloseWidth : 0));
  }
  if (manager_) manager_->NeedUpdate();
}

void TabSheet::Paint(Bitmap32* surface) {
  FillRect(surface, pos_, color_);
  Container::Paint(surface);
}

PageControl::PageControl() : Container("PageControlUI") {
  strip_ = static_cast<Container*>(Add(std::make_unique<HorizontalLayout>()));
  strip_->SetName("pages_strip");
  strip_->SetFixedHeight(kHeaderHeight);
  strip_->SetAttribute("bkcolor", "#FFFFFFFF");  // a shorter caption leaves no trace
}

TabSheet* PageControl::AddSheet(const std::string& name, const std::string& caption,
                                bool show_close) {
  auto header = std::make_unique<HorizontalLayout>();
  header->SetName(name + "_header");
  auto tab = std::make_unique<Button>();
  tab->SetName(name + "_tab");
  auto sheet_owned = std::make_unique<TabSheet>();
  TabSheet* sheet = sheet_owned.get();
  sheet->SetName(name);
  sheet->header_ = header.get();
  sheet->tab_ = static_cast<Button*>(header->Add(std::move(tab)));
  sheet->tab_->On("click", [this, sheet](const Notification&) {
    // The index is looked up at click time, because removing a sheet shifts those after it.
    const int index = IndexOf(sheet);
    if (index >= 0 && index != active_) SetActivePageIndex(index);
  });
  if (show_close) {
    auto close = std::make_unique<Button>();
    close->SetName(name + "_close");
    close->SetText("×");
    close->SetFixedWidth(kCloseWidth);
    sheet->close_ = static_cast<Button*>(header->Add(std::move(close)));
    sheet->close_->On("click", [this, sheet](const Notification&) { CloseClicked(sheet); });
  }
  strip_->Add(std::move(header));
  Add(std::move(sheet_owned));
  sheets_.push_back(sheet);
  // Called after header_, tab_ and close_ are set, so the width counts them all. The sheet then
  // starts hidden and stays so until SetActivePageIndex picks it.
  sheet->SetCaption(caption);
  sheet->SetVisible(false);
  return sheet;
}

void PageControl::CloseClicked(TabSheet* sheet) {
  // Without an OnCloseQuery handler the close button does nothing.
  if (IndexOf(sheet) < 0 || !OnCloseQuery || !OnCloseQuery(sheet)) return;
  // The close button belongs to the sheet: it goes once the click is over, on the next turn of
  // the window's loop.
  HWND hwnd = manager_ ? manager_->GetPaintWindow() : nullptr;
  if (!hwnd) {
    RemoveSheet(sheet);
    return;
  }
  // Each pending removal has its own timer id, so two closes don't replace each other's timer. The
  // callback kills its timer first to run once.
  static uintptr_t next_id = 0x7A00;
  const uintptr_t id = next_id++;
  SetTimer(hwnd, id, 0, [this, sheet, id](HWND h, UINT, uintptr_t, DWORD) {
    KillTimer(h, id);
    RemoveSheet(sheet);
  });
}

bool PageControl::RemoveSheet(TabSheet* sheet) {
  const int index = IndexOf(sheet);
  if (index < 0) return false;
  // The sheet leaves the list before its controls go, so a layout can't reach it through sheets_.
  sheets_.erase(sheets_.begin() + index);
  strip_->Remove(sheet->header_);
  Remove(sheet);
  if (sheets_.empty()) {
    active_ = -1;
  } else if (index < active_ || active_ >= GetPageCount()) {
    active_ = std::max(0, active_ - 1);
    SetActivePageIndex(active_, false);
  } else if (index == active_) {
    // The next sheet has slid into this index and becomes active. OnChanging is not asked, as the
    // removal can't be refused here, but OnChange still runs.
    SetActivePageIndex(std::min(index, GetPageCount() - 1), false);
  }
  if (manager_) manager_->NeedUpdate();
  return true;
}

TabSheet* PageControl::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? sheets_[static_cast<size_t>(index)] : nullptr;
}

int PageControl::IndexOf(const TabSheet* sheet) const {
  auto it = std::find(sheets_.begin(), sheets_.end(), sheet);
  return it == sheets_.end() ? -1 : static_cast<int>(it - sheets_.begin());
}

bool PageControl::SetActivePageIndex(int index, bool ask) {
  if (index < 0 || index >= GetPageCount()) return false;
  // The veto applies when leaving an active page for another; the first activation is not asked
  // about.
  if (ask && active_ >= 0 && index != active_ && OnChanging && !OnChanging()) return false;
  active_ = index;
  for (int i = 0; i < GetPageCount(); ++i) {
    TabSheet* sheet = sheets_[static_cast<size_t>(i)];
    sheet->SetVisible(i == index);
    sheet->tab_->SetAttribute("bkcolor", i == index ? "#FFFFFFFF" : "#FFC8D2DC");
  }
  if (manager_) manager_->NeedUpdate();
  if (OnChange) OnChange();
  return true;
}

RECT PageControl::SheetRect() const {
  RECT inner = Inner();
  inner.top = std::min(inner.bottom, inner.top + kHeaderHeight);
  return inner;
}

void PageControl::LayoutChildren() {
  RECT inner = Inner();
  RECT strip = inner;
  strip.bottom = std::min(inner.bottom, inner.top + kHeaderHeight);
  strip_->SetPos(strip);
  const RECT rest = SheetRect();
  for (TabSheet* sheet : sheets_) sheet->SetPos(rest);
}

}  // namespace ui
}  // namespace platform
