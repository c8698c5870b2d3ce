// The main form's controls: building them, placing the waveform controls, the window's
// chrome.
#include <functional>

#include "JiaojuForm.h"
#include "JiaojuFormInternal.h"
#include "platform/process.h"

namespace wavesmith {

using detail::kHeight;
using detail::kPagesRect;
using detail::kTopBand;
using detail::kWidth;
using platform::RECT;
using platform::ui::Button;
using platform::ui::Label;
using platform::ui::TabSheet;

platform::Font TJiaojuForm::TitleFont() const { return platform::Font(12); }

// Gives null for an unknown name. Enable and Show then do nothing, so a misspelled name shows up
// as a control that does not react, not as an error.
platform::ui::Control* TJiaojuForm::Find(const std::string& name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

void TJiaojuForm::Enable(const std::string& name, bool enabled) {
  if (auto* c = Find(name)) c->SetEnabled(enabled);
}

void TJiaojuForm::Show(const std::string& name, bool shown) {
  if (auto* c = Find(name)) c->SetVisible(shown);
}

// Runs in the constructor, before the window exists. The handlers may use hwnd_ because they read
// it through this at the time of the click, not while they are being built.
void TJiaojuForm::BuildControls() {
  auto* top = Put<Label>("imgTop", {0, 0, kWidth, kTopBand});
  top->SetText(std::string("  ") + kAppTitle);
  top->SetAttribute("bkcolor", "#FF457E9F");
  top->SetAttribute("textcolor", "#FFFFFFFF");
  struct Chrome {
    const char* name;
    const char* text;
    int left;
  };
  for (const Chrome& c : {Chrome{"imgBtnHelp", "?", 640}, Chrome{"imgBtnMin", "_", 680},
                          Chrome{"imgBtnMax", "□", 715}, Chrome{"imgBtnRestore", "◱", 715},
                          Chrome{"imgBtnClose", "×", 750}}) {
    auto* b = Put<Button>(c.name, {c.left, 10, c.left + 30, 36});
    b->SetText(c.text);
    b->SetAttribute("textcolor", "#FFFFFFFF");
  }
  // The maximize and restore buttons share the place at x 715, so one of them must be hidden;
  // Maximize and Restore swap them.
  Show("imgBtnRestore", false);
  Put<Button>("imgBtnRetrunMainFrm", {0, 0, 1, 1})->SetVisible(false);

  struct Tool {
    const char* name;
    const char* text;
    int left, width;
  };
  // Record and StopRecord share x 200, Play and Pause share x 285. Whoever shows one of a pair
  // must hide the other, or they lie on top of each other.
  const Tool tools[] = {{"RzBtn_OpenAudioFile", "打开声音", 10, 80},
                        {"RzBtn_NewAudioFile", "新建声音", 95, 80},
                        {"RzBtn_Record", "自己录音", 200, 80},
                        {"RzBtn_StopRecord", "停止录音", 200, 80},
                        {"RzBtn_Play", "播放声音", 285, 80},
                        {"RzBtn_Pause", "暂停播放", 285, 80},
                        {"RzBtn_Stop", "停止", 370, 60},
                        {"RzBtn_ZoomIn", "放大波形", 600, 90},
                        {"RzBtn_ZoomOut", "缩小波形", 695, 90}};
  for (const Tool& t : tools) {
    auto* b = Put<Button>(t.name, {t.left, 78, t.left + t.width, 106});
    b->SetText(t.text);
    b->SetAttribute("bkcolor", "#FFE4ECF2");
  }
  // Pause, the hidden half of the other pair, is hidden later, in CreateAndShow.
  Show("RzBtn_StopRecord", false);

  // Rows are matched to open_files_ by position, so both have to be changed in the same order.
  file_list_ = Put<platform::ui::List>("RzListBoxSoundFile", {10, 116, 190, 540});
  file_list_->SetAttribute("bkcolor", "#FFF4F7FA");
  pages_ = Put<platform::ui::PageControl>("AdvPageControl", kPagesRect);

  struct EditLabel {
    const char* name;
    const char* text;
    int left;
  };
  for (const EditLabel& l :
       {EditLabel{"lblCopy", "复制", 200}, EditLabel{"lblCut", "剪切", 250},
        EditLabel{"lblPaste", "粘贴", 300}, EditLabel{"lblDelete", "删除", 350},
        EditLabel{"lblredo", "撤销", 400}, EditLabel{"lblInsertSilence", "插入静音", 450},
        EditLabel{"lblChangeSpeed", "调整语速", 530}}) {
    // The two four-character captions, from x 450 on, get 75 pixels and the others 45: undo covers
    // 400 to 445, insert silence 450 to 525, change speed 530 to 605.
    Put<Button>(l.name, {l.left, 548, l.left + (l.left >= 450 ? 75 : 45), 570})->SetText(l.text);
  }
  Put<Label>("imgBottom", {0, 575, kWidth, kHeight})->SetAttribute("bkcolor", "#FFDDE6EE");
  auto* web = Put<Button>("lbl_Voxmora", {10, 578, 260, 598});
  web->SetText(kWebAddress);
  Put<Button>("RzBtn_Save", {600, 576, 700, 598})->SetText("保存到课本");
  Put<Button>("RzBtn_Save2", {700, 576, 720, 598})->SetText("▾");
  // Spans both save buttons, x 600 to 720, and ends where they begin, at y 576. WM_MOUSEMOVE hides
  // it once the pointer is outside both the panel and the arrow button.
  auto* panel = Put<platform::ui::VerticalLayout>("PnlSave", {600, 546, 720, 576});
  panel->SetAttribute("bkcolor", "#FFFFFFFF");
  // A child of the panel, so it appears and disappears with it; its 120 by 30 fills the panel
  // exactly.
  auto* save_pc = Put<Button>("ImgBtnSavePc", {0, 0, 120, 30}, panel);
  save_pc->SetText("保存到电脑");
  panel->SetVisible(false);

  auto* dummy = Put<platform::ui::Edit>("EdtDummy", {0, 0, 1, 1});
  dummy->SetVisible(false);
  title_holder_ = Put<Label>("lblTabSheetTitleHolder", {0, 0, 1, 1});
  title_holder_->SetVisible(false);

  // Find's result is used unchecked, so a name passed here must already have been added with Put;
  // wiring a control before it is built would dereference null.
  auto on = [this](const std::string& name, std::function<void()> fn) {
    Find(name)->On("click", [fn](const platform::ui::Notification&) { fn(); });
  };
  // A click runs the command directly, while OnKey checks the label's state first.
  on("lblCopy", [this] { CopyCommand(); });
  on("lblPaste", [this] { PasteCommand(); });
  on("lblCut", [this] { CutCommand(); });
  on("lblDelete", [this] { DeleteCommand(); });
  on("lblInsertSilence", [this] { InsertSilenceCommand(); });
  on("lblredo", [this] { UndoCommand(); });
  on("lblChangeSpeed", [this] { ChangeSpeedCommand(); });
  on("RzBtn_Record", [this] { RecordClick(); });
  on("RzBtn_StopRecord", [this] { StopRecordClick(); });
  on("RzBtn_Play", [this] { PlayClick(); });
  on("RzBtn_Pause", [this] { PauseClick(); });
  on("RzBtn_Stop", [this] { StopClick(); });
  on("RzBtn_NewAudioFile", [this] { NewSound(); });
  on("RzBtn_OpenAudioFile", [this] { OpenDialogClick(); });
  // With no open sound the player is null and the zoom buttons do nothing.
  on("RzBtn_ZoomIn", [this] {
    if (auto* c = GetJiaoJuPlayer()) c->ZoomIn();
  });
  on("RzBtn_ZoomOut", [this] {
    if (auto* c = GetJiaoJuPlayer()) c->ZoomOut();
  });
  on("imgBtnHelp", [this] { ShowHelp(kHelpTopic, hwnd_); });
  on("imgBtnMin", [this] { platform::ShowWindow(hwnd_, platform::SW_MINIMIZE); });
  on("imgBtnMax", [this] { Maximize(); });
  on("imgBtnRestore", [this] { Restore(); });
  // Both this button and the hidden one below ask the exit question, the same road as WM_CLOSE.
  on("imgBtnClose", [this] { CloseQuery(); });
  on("imgBtnRetrunMainFrm", [this] { CloseQuery(); });
  on("lbl_Voxmora", [this] {
    // The address is read from the button at the click, so changing its text changes the page that
    // is opened.
    platform::ShellExecute("open", "iexplore.exe",
                           platform::ArgvToCommandLine({Find("lbl_Voxmora")->GetText()}), "",
                           false);
  });
  on("RzBtn_Save2", [this] { Show("PnlSave", true); });
  // The handler names do not follow the button names: RzBtn_Save, captioned as saving to the
  // textbook, runs ImgBtnSaveSdClick, and the panel's ImgBtnSavePc, captioned as saving to the
  // computer, runs ImgBtnSaveClick.
  on("RzBtn_Save", [this] { ImgBtnSaveSdClick(); });
  on("ImgBtnSavePc", [this] { ImgBtnSaveClick(); });
  file_list_->On("itemdblclick", [this](const platform::ui::Notification& n) {
    const size_t index = static_cast<size_t>(n.wparam);
    // The unsigned index makes one comparison enough: a row of -1 wraps to a huge number and is
    // turned down too.
    if (index < open_files_.size()) {
      // Copied out, because opening a file may change open_files_ and leave a reference into it
      // dangling.
      const std::string path = open_files_[index];
      OpenFiles({path}, false);
    }
  });
  // Called while the old page is still the active one, so this stops playing or recording in the
  // tab being left. Returning true lets the change go on.
  pages_->OnChanging = [this] {
    StopTabActivity(pages_->GetActivePageIndex());
    return true;
  };
  // By now the active index is that of the new page, so the same expression as above names a
  // different tab.
  pages_->OnChange = [this] { TabActivated(pages_->GetActivePageIndex()); };
  pages_->OnCloseQuery = [this](TabSheet* sheet) { return TabCloseQuery(sheet); };
}

// The waveform controls have window handles of their own, so they are positioned and shown here by
// hand. The area is fixed by kPagesRect less the tab header and does not grow with the window.
void TJiaojuForm::PlaceControls() {
  RECT sheet = kPagesRect;
  sheet.top += platform::ui::PageControl::kHeaderHeight;
  TabSheet* active = pages_->GetActivePage();
  for (auto& rec : tabs_) {
    if (!rec->Player) continue;
    rec->Player->SetBounds(sheet);
    // The controls share one rectangle, so those of the inactive tabs must be hidden. SW_SHOWNA
    // shows the active one without activating it, which leaves the keyboard focus where it was.
    platform::ShowWindow(rec->Player->Handle(),
                         rec->Sheet == active ? platform::SW_SHOWNA : platform::SW_HIDE);
  }
}

// The button and the double click on the top band both come through here, which keeps the two
// chrome buttons in step with the window. The size change itself arrives as WM_SIZE, where the
// region and the waveform controls are redone.
void TJiaojuForm::Maximize() {
  platform::ShowWindow(hwnd_, platform::SW_MAXIMIZE);
  Show("imgBtnMax", false);
  Show("imgBtnRestore", true);
}

void TJiaojuForm::Restore() {
  platform::ShowWindow(hwnd_, platform::SW_RESTORE);
  Show("imgBtnMax", true);
  Show("imgBtnRestore", false);
}

}  // namespace wavesmith
