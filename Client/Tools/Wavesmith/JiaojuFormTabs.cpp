// The main form's tabs: one sound each, their titles, the list of opened files, switching
// and closing.
#include <algorithm>
#include <filesystem>

#include "JiaojuForm.h"
#include "JiaojuFormInternal.h"
#include "platform/draw.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace wavesmith {

namespace fs = std::filesystem;
using detail::InsideFolder;
using detail::kLimitText;
using detail::kPagesRect;
using platform::RECT;
using platform::ui::TabSheet;

namespace {

constexpr char kModifiedText[] = "您已经修改了声音文件，如需保存，\n请点“取消”后，点“保存”按钮。";

// Text made of blanks alone gives an empty string; blanks between words stay.
std::string Trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  const size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// Removes whole UTF-8 characters, so a shortened title does not end in a broken one. Continuation
// bytes have 10 as their top bits and are popped until another kind of byte has gone: for "声" (E5
// A3 B0) that is B0, A3 and then E5.
void PopLastCharacter(std::string* text) {
  while (!text->empty()) {
    const unsigned char c = static_cast<unsigned char>(text->back());
    text->pop_back();
    if ((c & 0xC0) != 0x80) break;  // the lead byte of a UTF-8 character, or ASCII
  }
}

}  // namespace

// Characters are dropped until the text without the dots measures below the limit; the dots then
// come on top of that width. If no character fits, the dots alone remain.
std::string TJiaojuForm::ShortTitle(const std::string& title) {
  const platform::Font font = TitleFont();
  if (platform::MeasureText(title, font) < kTitleWidthLimit) return title;
  std::string text = title;
  do {
    PopLastCharacter(&text);
  } while (!text.empty() && platform::MeasureText(text, font) >= kTitleWidthLimit);
  return text + "...";
}

// The cases are tried in order: reuse a lone untouched blank tab, bring forward the tab that
// already has this source, refuse at the limit, or add a tab. True means that the sound now has a
// tab.
bool TJiaojuForm::OpenSoundInTab(const std::string& path, const std::string& title) {
  if (!platform::FileExists(platform::NativeName(path))) return false;
  bool result = false;
  TJiaoJuEdit* reusable = tabs_.size() == 1 ? tabs_[0].get() : nullptr;
  auto same_source = [&](const std::unique_ptr<TJiaoJuEdit>& rec) {
    return rec->SourceFile == Trim(path);
  };
  auto existing = std::find_if(tabs_.begin(), tabs_.end(), same_source);
  // Tested ahead of the search for an open source, so a lone blank tab is always loaded afresh.
  // Modified must be 0, because the tab's content is replaced without asking.
  if (reusable && platform::EqualsIgnoreCase(reusable->SourceFile, folders_.blank) &&
      reusable->Modified == 0) {
    TJiaoJuEdit& rec = *reusable;
    StopActivity(rec.Player.get());
    rec.Player->CloseFile();
    // Set before the load, because LoadIntoTab takes the path from the record.
    rec.SourceFile = path;
    TabSheet* first = pages_->GetPage(0);
    rec.TabId = first->GetSheetTag();
    first->SetCaption(ShortTitle(title));
    result = LoadIntoTab(rec);
    if (!result) {
      // LoadIntoTab has closed the player's file by now, so the blank sound is opened again to
      // leave the one remaining tab usable.
      rec.SourceFile = rec.WorkFile = folders_.blank;
      rec.Player->OpenFile(folders_.blank);
      first->SetCaption(kUntitled);
    }
  } else if (existing != tabs_.end()) {
    // The tab being left is stopped first, so that it does not go on playing or recording out of
    // sight.
    StopTabActivity(pages_->GetActivePageIndex());
    const int index = pages_->IndexOf((*existing)->Sheet);
    pages_->SetActivePageIndex(index, false);
    result = true;
  } else if (static_cast<int>(tabs_.size()) >= kMaxTabs) {
    ShowMsg(kLimitText);
  } else {
    TabSheet* sheet =
        pages_->AddSheet("AdvTabSheet" + std::to_string(++sheet_names_), ShortTitle(title));
    sheet->SetColor(platform::ArgbFromColorRef(platform::RGB(69, 126, 159)));
    sheet->SetSheetTag(++tab_counter_);
    StopTabActivity(pages_->GetActivePageIndex());
    auto rec = std::make_unique<TJiaoJuEdit>();
    // The tag and the sheet are both stored, as TabRecord and CloseTabById match on the two
    // together.
    rec->TabId = sheet->GetSheetTag();
    rec->Sheet = sheet;
    RECT bounds = kPagesRect;
    bounds.top += platform::ui::PageControl::kHeaderHeight;
    std::string error;
    rec->Player = TSonaX2::Create(hwnd_, bounds, &error);
    if (rec->Player) {
      // Both callbacks hold this, so the form must outlive its players.
      rec->Player->OnEndPlay = [this] { OnEndPlay(); };
      rec->Player->OnChangeSelPos = [this](int32_t, int32_t) {
        RefreshEditLabels();
        Show("PnlSave", false);
      };
      rec->SourceFile = path;
      result = LoadIntoTab(*rec);
    }
    if (result) {
      // The record joins tabs_ before its sheet is activated, so that lookups by page already find
      // it.
      tabs_.push_back(std::move(rec));
      pages_->SetActivePageIndex(pages_->IndexOf(sheet), false);
    } else {
      // The player is released before the sheet made for it is removed. No record was stored, so
      // tabs_ is as it was before the call.
      rec.reset();
      pages_->RemoveSheet(sheet);
    }
  }
  // Runs after success and failure alike, since a failed load may also have changed the tab or the
  // active page.
  PlaceControls();
  if (auto* c = GetJiaoJuPlayer()) platform::InvalidateRect(c->Handle(), nullptr, false);
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
  return result;
}

// open_files_ and file_list_ run in parallel: entry i of one is item i of the other. Whatever
// adds, removes or reorders in one must do the same in the other.
void TJiaojuForm::AddOpenFile(const std::string& path) {
  open_files_.push_back(path);
  file_list_->AddItem(platform::BaseName(path));
}

void TJiaojuForm::RemoveOpenFile(const std::string& path) {
  auto it = std::find(open_files_.begin(), open_files_.end(), path);
  if (it == open_files_.end()) return;
  // The list item goes first, because its index comes from the iterator that erase invalidates. A
  // path not listed, such as a new sound's, has already returned above.
  file_list_->Remove(file_list_->GetItemAt(static_cast<int>(it - open_files_.begin())));
  open_files_.erase(it);
}

// Null for a page without a sheet or a sheet without a record, so callers must test the answer.
TJiaoJuEdit* TJiaojuForm::TabRecord(int page_index) {
  TabSheet* sheet = pages_->GetPage(page_index);
  if (!sheet) return nullptr;
  for (auto& rec : tabs_)
    if (rec->TabId == sheet->GetSheetTag() && rec->Sheet == sheet) return rec.get();
  return nullptr;
}

TSonaX2* TJiaojuForm::GetJiaoJuPlayer() {
  TJiaoJuEdit* rec = CurrentRecord();
  return rec ? rec->Player.get() : nullptr;
}

void TJiaojuForm::StopTabActivity(int page_index) {
  if (TJiaoJuEdit* rec = TabRecord(page_index)) StopActivity(rec->Player.get());
}

void TJiaojuForm::TabActivated(int page_index) {
  StopTabActivity(page_index);
  if (TJiaoJuEdit* rec = TabRecord(page_index)) {
    // The position in open_files_ is also the item's index in file_list_. A sound that is not
    // listed leaves the selection as it is.
    auto it = std::find(open_files_.begin(), open_files_.end(), rec->SourceFile);
    if (it != open_files_.end())
      file_list_->SelectItem(static_cast<int>(it - open_files_.begin()), false);
    platform::InvalidateRect(rec->Player->Handle(), nullptr, false);
  }
  PlaceControls();
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
}

// True means that the record is gone and the caller may now remove the sheet, which still stands.
// False means that there was no matching record, or that this was the last sheet and it has been
// kept with the blank sound.
bool TJiaojuForm::CloseTabById(int32_t id) {
  TabSheet* sheet = nullptr;
  for (int i = 0; i < pages_->GetPageCount(); ++i)
    if (pages_->GetPage(i)->GetSheetTag() == id) sheet = pages_->GetPage(i);
  auto it = std::find_if(tabs_.begin(), tabs_.end(),
                         [&](const auto& rec) { return rec->TabId == id && rec->Sheet == sheet; });
  if (!sheet || it == tabs_.end()) return false;
  TJiaoJuEdit& rec = **it;
  StopActivity(rec.Player.get());
  // The player lets go of its file before the file is deleted below.
  rec.Player->CloseFile();
  rec.Player->Uninitialize();
  std::error_code ec;
  // Just files inside the work folder are deleted, so a source the user opened from elsewhere
  // stays. If both names are the same, the second removal finds nothing and does no harm.
  for (const std::string& file : {rec.WorkFile, rec.SourceFile})
    if (InsideFolder(file, folders_.work)) fs::remove(platform::NativeName(file), ec);
  // Must come before the reset below, which overwrites SourceFile with the blank path.
  RemoveOpenFile(rec.SourceFile);
  if (pages_->GetPageCount() == 1) {
    // The last sheet stays, back on the blank sound.
    rec.Player->OpenFile(folders_.blank);
    rec.SourceFile = rec.WorkFile = folders_.blank;
    rec.Ext = ".wav";
    // The record and the sheet get the same tag, or TabRecord would no longer match them.
    rec.TabId = 0;
    sheet->SetSheetTag(0);
    sheet->SetCaption(kUntitled);
    return false;
  }
  // A tab is not freed under its own end-of-play handler.
  platform::PumpMessagesUntil([this] { return end_play_guard_; }, 10000);
  // Searched for again by sheet, because handlers run while messages were pumped may have changed
  // tabs_ and left the earlier iterator stale.
  tabs_.erase(
      std::find_if(tabs_.begin(), tabs_.end(), [&](const auto& r) { return r->Sheet == sheet; }));
  return true;
}

void TJiaojuForm::CloseAllTabs() {
  // Works from the last page back. Each round removes one sheet whatever CloseTabById answers, so
  // the loop ends.
  while (pages_->GetPageCount() > 0) {
    TabSheet* sheet = pages_->GetPage(pages_->GetPageCount() - 1);
    const bool removable = CloseTabById(sheet->GetSheetTag());
    if (!removable) {
      // The last one (or a sheet without a record): released as well, leaving no tab.
      auto it = std::find_if(tabs_.begin(), tabs_.end(),
                             [&](const auto& r) { return r->Sheet == sheet; });
      if (it != tabs_.end()) tabs_.erase(it);
    }
    pages_->RemoveSheet(sheet);
  }
}

// Returns whether the sheet may be removed. OK in the question means closing without saving, and
// any other answer keeps the tab untouched.
bool TJiaojuForm::TabCloseQuery(TabSheet* sheet) {
  TJiaoJuEdit* rec = nullptr;
  for (auto& r : tabs_)
    if (r->Sheet == sheet) rec = r.get();
  if (rec && rec->Modified > 0) {
    if (AskMsg(kModifiedText) != kMsgOk) return false;
    --rec->Modified;
  }
  // Read before closing, because the last sheet is retagged to 0. If tab 5 is the last one, its
  // undo entry still has UndoTab 5 and is found by this saved id.
  const int32_t id = sheet->GetSheetTag();
  const bool removable = CloseTabById(id);
  if (speech_edit_.CanUndo() && speech_edit_.UndoTab == id) speech_edit_.DiscardUndo();
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
  return removable;
}

}  // namespace wavesmith
