/*
 * Builds the tool's message box, waiting window, silence prompt and recorder. Message calls go
 * through one shared TMsgForm, which answers through the platform's box when no presenter runs and
 * otherwise fills a fresh copy of itself for each box. The silence and recording dialogs first
 * make sure their window exists, then go through RunDialog, which cancels when neither a hook nor
 * a presenter is there. The silence prompt exchanges its text through the caller's string, while
 * the recorder leaves its result in a file.
 */
#include "Dialogs.h"

#include <cstdio>
#include <sstream>

#include "Util.h"
#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/text.h"

namespace wavesmith {

using platform::RECT;
using platform::ui::Button;
using platform::ui::Label;

namespace {

DialogHook g_dialog_hook;
std::unique_ptr<TMsgForm> g_message_form;

std::string Trimmed(const std::string& text) {
  // Text of blanks alone returns early, as there is no first character to cut from. "  30\t" gives
  // positions 2 and 3, so a length of 2.
  const size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  return text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
}

// A borderless window of the tool: made once, hidden until shown.
bool EnsureWindow(platform::ui::Form& form, const std::string& title, int corner) {
  // A form shown again keeps its window, shape and caption, so callers may call this before every
  // show.
  if (form.GetHWND()) return true;
  if (!form.Create(nullptr, title, platform::WS_POPUP, 0)) return false;
  platform::RECT client;
  platform::GetClientRect(form.GetHWND(), &client);
  // A corner of 0 leaves the window rectangular.
  if (corner > 0)
    platform::SetWindowRgn(form.GetHWND(), {0, 0, client.width() + 1, client.height() + 1}, corner,
                           corner, false);
  form.manager().SetWindowAttribute("caption", "0,0,0,30");
  return true;
}

}  // namespace

// ---- TMsgForm ----

TMsgForm::TMsgForm() : Form("TMsgForm", kWidth, kHeight) {
  // Records the control by name and returns it with its concrete type, so calls can be chained on
  // it.
  auto put = [this](auto* control, const std::string& name) {
    parts_[name] = control;
    return control;
  };
  auto* title = put(Add<Label>("MsgTitle", {10, 6, kWidth - 10, 28}), "MsgTitle");
  title->SetText(kMsgTitle);
  for (const char* name : {"MsgBody", "MsgBody2", "MsgBody3"})
    put(Add<Label>(name, {0, 60, kWidth, 80}), name)->SetAttribute("align", "center");
  put(Add<Button>("ImgBtnOk", {80, 110, 80 + kButtonWidth, 134}), "ImgBtnOk")->SetText("确定");
  put(Add<Button>("ImgBtnCancel", {185, 110, 185 + kButtonWidth, 134}), "ImgBtnCancel")
      ->SetText("取消");
  parts_["ImgBtnOk"]->On("click", [this](const platform::ui::Notification&) { Close(kMsgOk); });
  parts_["ImgBtnCancel"]->On("click",
                             [this](const platform::ui::Notification&) { Close(kMsgCancel); });
}

// Looks up with `find`, so an unknown name gives null and adds no entry to the map.
platform::ui::Control* TMsgForm::Part(const std::string& name) const {
  auto it = parts_.find(name);
  return it == parts_.end() ? nullptr : it->second;
}

// Sets texts, positions, visibility and focus anew on each call, because the shared form still
// carries the previous box.
void TMsgForm::Prepare(int kind, const std::string& title, const std::string& text) {
  kind_ = kind;
  // An empty title keeps the one from the last box, which need not be the default.
  if (!title.empty()) parts_["MsgTitle"]->SetText(title);
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
  // Empty text yields no line at all from getline, so one blank line is added and the single-line
  // layout applies.
  if (lines.empty()) lines.push_back("");
  const char* names[] = {"MsgBody", "MsgBody2", "MsgBody3"};
  const int tops_one[] = {60}, tops_two[] = {52, 72}, tops_three[] = {39, 59, 79};
  // Three or more lines share the last layout, and lines past the third are not shown. The shorter
  // arrays are safe to index because a position is read only for a line that exists.
  const int* tops = lines.size() == 1 ? tops_one : lines.size() == 2 ? tops_two : tops_three;
  for (size_t i = 0; i < 3; ++i) {
    platform::ui::Control* body = parts_[names[i]];
    const bool used = i < lines.size();
    body->SetText(used ? lines[i] : std::string());
    if (used) body->SetFloatPos({0, tops[i], kWidth, tops[i] + 20});
  }
  Button* ok = static_cast<Button*>(parts_["ImgBtnOk"]);
  Button* cancel = static_cast<Button*>(parts_["ImgBtnCancel"]);
  if (kind == kMsgConfirmation) {
    ok->SetFloatPos({80, 110, 80 + kButtonWidth, 134});
    cancel->SetFloatPos({185, 110, 185 + kButtonWidth, 134});
    cancel->SetVisible(true);
  } else {
    // Centres the lone OK button: (336 - 71) / 2 = 132, so it spans 132 to 203.
    const int left = (kWidth - kButtonWidth) / 2;
    ok->SetFloatPos({left, 110, left + kButtonWidth, 134});
    cancel->SetVisible(false);
  }
  // Must follow the visibility changes above, since the focus ring covers visible buttons only.
  FocusButton(0);  // OK, as Enter answers when nobody moved the focus
  manager().NeedUpdate();
}

// OK comes before Cancel, so index 0 in the focus code means OK, and index 1 exists only on a
// confirmation.
std::vector<platform::ui::Control*> TMsgForm::ShownButtons() const {
  std::vector<platform::ui::Control*> shown;
  for (const char* name : {"ImgBtnOk", "ImgBtnCancel"}) {
    platform::ui::Control* button = Part(name);
    if (button && button->IsVisible()) shown.push_back(button);
  }
  return shown;
}

void TMsgForm::FocusButton(size_t index) {
  const std::vector<platform::ui::Control*> shown = ShownButtons();
  if (shown.empty()) return;
  // The index wraps: with two buttons, Tab on the second asks for 2, and 2 % 2 returns to the
  // first.
  focused_ = index % shown.size();
  for (size_t i = 0; i < shown.size(); ++i) {
    shown[i]->SetAttribute("bordercolor", i == focused_ ? "#FF0078D7" : "#00000000");
    shown[i]->SetAttribute("bordersize", i == focused_ ? "2" : "0");
    shown[i]->Invalidate();
  }
  // Without a window just the ring and `focused_` are set; OnKey works from `focused_`, so the
  // keys still act on the marked button.
  if (GetHWND()) manager().SetFocus(shown[focused_]);
}

bool TMsgForm::OnKey(platform::WPARAM key) {
  const std::vector<platform::ui::Control*> shown = ShownButtons();
  switch (key) {
    case platform::VK_RETURN:
    case platform::VK_SPACE:
      // The emptiness test comes first because the modulo would otherwise divide by zero; with no
      // button shown the answer is OK.
      Close(!shown.empty() && shown[focused_ % shown.size()] == Part("ImgBtnCancel") ? kMsgCancel
                                                                                     : kMsgOk);
      return true;
    case platform::VK_ESCAPE:
      Close(kind_ == kMsgConfirmation ? kMsgCancel : kMsgOk);
      return true;
    case platform::VK_TAB:
    case platform::VK_RIGHT:
      FocusButton(focused_ + 1);
      return true;
    case platform::VK_LEFT:
      // Adding size - 1 steps back without taking the unsigned index below zero: with two buttons
      // 0 becomes 1, with one it stays 0.
      FocusButton(focused_ + (shown.empty() ? 0 : shown.size() - 1));
      return true;
    default:
      return false;
  }
}

// Prepare runs in both modes, since the platform's box takes its title from the label, which
// resolves an empty `title` to the kept one.
int TMsgForm::MsgBox(int kind, const std::string& title, const std::string& text) {
  Prepare(kind, title, text);
  if (!platform::PresenterRunning()) {
    const int answer =
        platform::MessageBox(nullptr, text, parts_["MsgTitle"]->GetText(),
                             kind == kMsgConfirmation ? platform::MB_OKCANCEL : platform::MB_OK);
    return answer == platform::IDOK ? kMsgOk : kMsgCancel;
  }
  // A modal loop ends with its window, so each shown box is a window of its own, filled as
  // this one is.
  TMsgForm view;
  view.Prepare(kind, parts_["MsgTitle"]->GetText(), text);
  if (!EnsureWindow(view, kMsgTitle, 4)) return kMsgCancel;
  view.CenterWindow();
  // Any end other than OK counts as Cancel, so callers see just the two answers.
  return view.ShowModal() == kMsgOk ? kMsgOk : kMsgCancel;
}

platform::LRESULT TMsgForm::HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                          platform::LPARAM lparam) {
  // Keys are taken before the base form sees them; those OnKey does not use go on to the base
  // class.
  if (message == platform::WM_KEYDOWN && OnKey(wparam)) return 0;
  // The window manager's close button answers as Escape does.
  if (message == platform::WM_CLOSE && wparam == 0)
    wparam = kind_ == kMsgConfirmation ? kMsgCancel : kMsgOk;
  return Form::HandleMessage(message, wparam, lparam);
}

TMsgForm& MessageForm() {
  if (!g_message_form) g_message_form = std::make_unique<TMsgForm>();
  return *g_message_form;
}

// References obtained from MessageForm are invalid after this. The next call builds a new form,
// with the default title again.
void FreeMessageForm() { g_message_form.reset(); }

int MsgBox(int kind, const std::string& title, const std::string& text) {
  return MessageForm().MsgBox(kind, title, text);
}

int ShowMsg(const std::string& text, const std::string& title) {
  return MsgBox(kMsgInformation, title, text);
}

int AskMsg(const std::string& text, const std::string& title) {
  return MsgBox(kMsgConfirmation, title, text);
}

void SetDialogHook(DialogHook hook) { g_dialog_hook = std::move(hook); }

void CallDialogHook(platform::ui::Form& dialog) {
  if (g_dialog_hook) g_dialog_hook(dialog);
}

int RunDialog(platform::ui::Form& dialog) {
  // With nobody to answer, a modal loop would have no one to end it, so the dialog cancels without
  // being shown.
  if (!g_dialog_hook && !platform::PresenterRunning()) return platform::IDCANCEL;
  dialog.CenterWindow();
  // The hook runs before the modal loop, so whatever it queues is handled once ShowModal starts.
  if (g_dialog_hook) g_dialog_hook(dialog);
  return dialog.ShowModal();
}

// ---- TWaitingForm ----

TWaitingForm::TWaitingForm() : Form("TWaitingForm", 481, 129) {
  Add<Label>("Label1", {20, 50, 460, 74})->SetText("正在进行...");
  auto* close = Add<Button>("ImgBtnClose", {445, 6, 473, 30});
  close->SetText("×");
  close->On("click", [this](const platform::ui::Notification&) {
    // Hides the window instead of closing it, so the next ShowWaiting finds it and only changes
    // the text.
    platform::ShowWindow(hwnd_, platform::SW_HIDE);
  });
}

bool TWaitingForm::ShowWaiting(const std::string& text) {
  if (!EnsureWindow(*this, "正在进行...", 5)) return false;
  manager().FindControl("Label1")->SetText(text);
  // The flags make the zero position and size ignored; only the stacking order changes.
  platform::SetWindowPos(hwnd_, platform::HWND_TOPMOST, 0, 0, 0, 0,
                         platform::SWP_NOMOVE | platform::SWP_NOSIZE);
  CenterWindow();
  ShowWindow(true, false);
  return true;
}

// ---- TInsSilence ----

TInsSilence::TInsSilence(std::string* text) : Form("TInsSilence", 318, 150), text_(text) {
  Add<Label>("lblTitle", {10, 6, 300, 28})->SetText("插入静音");
  Add<Label>("lblNote", {20, 38, 300, 60})->SetText("请输入静音段的长度（最长为 60 秒）");
  edit_ = Add<platform::ui::Edit>("edtPackNameEdit", {100, 70, 170, 92});
  // The caller's string is read here and written back later, so it must not be null and must
  // outlive the dialog.
  edit_->SetText(*text_);
  Add<Label>("lblSeconds", {175, 70, 200, 92})->SetText("秒");
  Add<Button>("ImgBtnOk", {70, 110, 141, 134})->SetText("确定");
  Add<Button>("ImgBtnCancel", {180, 110, 251, 134})->SetText("取消");
  auto click = [this](const std::string& name, std::function<void()> fn) {
    Root()->FindControlByName(name)->On("click", [fn](const platform::ui::Notification&) { fn(); });
  };
  click("ImgBtnOk", [this] { Accept(); });
  click("ImgBtnCancel", [this] { Close(platform::IDCANCEL); });
  edit_->On("return", [this](const platform::ui::Notification&) { Accept(); });
  edit_->On("textchanged", [this](const platform::ui::Notification&) {
    // At most five characters.
    std::u16string wide = platform::Utf8ToUtf16(edit_->GetText());
    // The limit counts UTF-16 units. If setting the text raises this event again, it is by then
    // five units long and passes untouched.
    if (wide.size() > 5) edit_->SetText(platform::Utf16ToUtf8(wide.substr(0, 5)));
  });
}

void TInsSilence::Accept() {
  const std::string text = platform::ToLowerAscii(Trimmed(edit_->GetText()));
  // The trimmed, lower-case text goes back to the edit and the caller's string even if it is then
  // refused. A refusal leaves the dialog open for another try.
  edit_->SetText(text);
  *text_ = text;
  if (!IsSilenceSeconds(text)) {
    ShowMsg(kRefusedText);
    return;
  }
  // Reached only for text that passed the check above, as std::stoi throws on text that is not a
  // number.
  seconds_ = std::stoi(text);
  Close(platform::IDOK);
}

int TInsSilence::Execute(int* seconds) {
  if (!EnsureWindow(*this, "插入静音", 0)) return platform::IDCANCEL;
  const int code = RunDialog(*this);
  *text_ = edit_->GetText();
  // On a cancel the typed text has already been saved for next time, but `*seconds` is left as it
  // was.
  if (code != platform::IDOK) return platform::IDCANCEL;
  *seconds = seconds_;
  return platform::IDOK;
}

// ---- TReco ----

TReco::TReco(std::string blank, std::string record_file)
    : Form("TReco", 467, 226), blank_(std::move(blank)), record_file_(std::move(record_file)) {
  Add<Label>("lblTitle", {10, 6, 300, 28})->SetText("自己录音");
  struct Part {
    const char* name;
    const char* text;
    int left;
  };
  for (const Part& p :
       {Part{"btnDowLoadWord", "录音", 40}, Part{"btn1", "暂停", 120}, Part{"btn2", "停止", 200},
        Part{"btn3", "确定", 280}, Part{"btn4", "取消", 360}}) {
    Add<Button>(p.name, {p.left, 186, p.left + 70, 212})->SetText(p.text);
  }
  auto click = [this](const std::string& name, std::function<void()> fn) {
    Root()->FindControlByName(name)->On("click", [fn](const platform::ui::Notification&) { fn(); });
  };
  // Pause, stop and confirm become available here, while the record button stays off until the
  // recording is stopped.
  click("btnDowLoadWord", [this] {
    Enable("btnDowLoadWord", false);
    if (control_) control_->StartRecord();
    Enable("btn1", true);
    Enable("btn2", true);
    Enable("btn3", true);
  });
  click("btn1", [this] {
    if (!control_) return;
    platform::ui::Control* pause = manager().FindControl("btn1");
    // Resuming uses StartRecord, the same call that begins a recording; `paused_` decides what the
    // next click does and which caption is shown.
    if (!paused_) {
      control_->PauseRecord();
      pause->SetText("继续");
    } else {
      control_->StartRecord();
      pause->SetText("暂停");
    }
    paused_ = !paused_;
  });
  click("btn2", [this] {
    if (control_) control_->StopRecord();
    ShowStopped();
  });
  // The recording is stopped, then saved, and the control released last, all before the dialog
  // closes with IDOK.
  click("btn3", [this] {
    if (control_) {
      control_->StopRecord();
      control_->SaveFile(record_file_);
      control_.reset();
    }
    Close(platform::IDOK);
  });
  // Stops and releases the control without saving, so a cancel writes no file from here.
  click("btn4", [this] {
    if (control_) control_->StopRecord();
    control_.reset();
    Close(platform::IDCANCEL);
  });
}

// Released explicitly while the form's other members still exist, since the control's callback
// holds `this`.
TReco::~TReco() { control_.reset(); }

// Confirm stays enabled, so a stopped recording can still be accepted. Clearing `paused_` along
// with the caption makes the next click on that button pause again.
void TReco::ShowStopped() {
  platform::ui::Control* pause = manager().FindControl("btn1");
  pause->SetEnabled(false);
  pause->SetText("暂停");
  paused_ = false;
  Enable("btn2", false);
  Enable("btnDowLoadWord", true);
}

void TReco::Enable(const std::string& name, bool enabled) {
  // A name that is not found is ignored.
  if (auto* c = manager().FindControl(name)) c->SetEnabled(enabled);
}

void TReco::InitWindow() {
  // The control is created inside this window, so `hwnd_` must exist by now. Creation may give
  // null, which is why the button handlers test `control_` before using it.
  control_ = TSonaX2::Create(hwnd_, {10, 36, 457, 176});
  if (control_) {
    control_->OpenFile(blank_);
    // A recording the device ended (its server gone) keeps what it took, as a stop does.
    control_->OnEndPlay = [this] { ShowStopped(); };
  }
  // Until recording starts, only record and cancel can be pressed.
  Enable("btn1", false);
  Enable("btn2", false);
  Enable("btn3", false);
  paused_ = false;
}

// The old file is removed before the window is made, so a dialog that fails to open does not leave
// it behind either.
int TReco::Execute() {
  // A file an earlier run left must never be taken for this recording.
  std::remove(platform::NativeName(record_file_).c_str());
  if (!EnsureWindow(*this, "自己录音", 5)) return platform::IDCANCEL;
  return RunDialog(*this);
}

}  // namespace wavesmith
