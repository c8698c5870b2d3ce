#pragma once
// The tool's own small windows: the message window behind MsgBox, the waiting window, the
// insert-silence dialog and the record-own-voice dialog. All are forms of the window kit.
// Without a display a message box answers from the platform's message-box policy (and is
// kept in its history), as every box of the suite does; the two dialogs run their modal loop
// only when a display shows them or a caller prepared them (DialogHook), else they cancel.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TSonaX2.h"
#include "platform/ui.h"

namespace wavesmith {

constexpr char kMsgTitle[] = "温馨提示";
constexpr int kMsgInformation = 1, kMsgConfirmation = 2;
constexpr int kMsgOk = 1, kMsgCancel = 2;

class TMsgForm : public platform::ui::Form {
 public:
  static constexpr int kWidth = 336, kHeight = 150, kButtonWidth = 71;
  TMsgForm();
  // Fills the window for a box of `kind` (title kept when empty); answers 1 (OK) or 2.
  int MsgBox(int kind, const std::string& title, const std::string& text);
  platform::ui::Control* Part(const std::string& name) const;

 private:
  void Prepare(int kind, const std::string& title, const std::string& text);
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  // The keyboard as in the platform's boxes: Tab and the arrows move the focus between the
  // shown buttons (a ring marks it), Enter and Space press the focused one, Escape answers
  // Cancel (OK on a box without Cancel).
  bool OnKey(platform::WPARAM key);
  void FocusButton(size_t index);
  std::vector<platform::ui::Control*> ShownButtons() const;
  std::map<std::string, platform::ui::Control*> parts_;
  int kind_ = kMsgInformation;
  size_t focused_ = 0;
};

// The one message window of the thread (made on first use) and its routines.
TMsgForm& MessageForm();
void FreeMessageForm();
int MsgBox(int kind, const std::string& title, const std::string& text);
int ShowMsg(const std::string& text, const std::string& title = kMsgTitle);
int AskMsg(const std::string& text, const std::string& title = kMsgTitle);

// Called with each dialog once its window exists and before its modal loop (tests queue their
// clicks here). While set, dialogs run headless too.
using DialogHook = std::function<void(platform::ui::Form& dialog)>;
void SetDialogHook(DialogHook hook);
// Hands `dialog` to the hook when one is set (dialogs that end by themselves run without one).
void CallDialogHook(platform::ui::Form& dialog);

// Runs `dialog` modally when it can be answered (a display, or the hook); IDCANCEL otherwise.
int RunDialog(platform::ui::Form& dialog);

class TWaitingForm : public platform::ui::Form {
 public:
  TWaitingForm();
  bool ShowWaiting(const std::string& text = "正在进行...");  // top-most, centred, not modal
};

class TInsSilence : public platform::ui::Form {
 public:
  static constexpr char kRefusedText[] = "只能输入0到60之间的整数(半角状态下)！";
  // `text` is what the edit showed last time; it keeps what the user typed.
  explicit TInsSilence(std::string* text);
  // IDOK with the accepted seconds, or IDCANCEL.
  int Execute(int* seconds);

 private:
  void Accept();
  std::string* text_;
  platform::ui::Edit* edit_ = nullptr;
  int seconds_ = 0;
};

class TReco : public platform::ui::Form {
 public:
  // `record_file`: where "确定" leaves the recording (deleted before the dialog shows).
  TReco(std::string blank, std::string record_file);
  ~TReco() override;
  int Execute();
  TSonaX2* AudioEditor1() { return control_.get(); }

 private:
  void InitWindow() override;
  void Enable(const std::string& name, bool enabled);
  // The buttons of a stopped recording: by the stop button, or when the device went away.
  void ShowStopped();
  std::string blank_, record_file_;
  std::unique_ptr<TSonaX2> control_;
  bool paused_ = false;
};

}  // namespace wavesmith
