// The main form's life cycle: making and showing it, its messages and keys, and the orderly
// end.
#include "JiaojuForm.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "JiaojuFormInternal.h"
#include "platform/dialog.h"
#include "platform/drop_files.h"
#include "platform/keys.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "platform/text.h"

namespace wavesmith {

namespace fs = std::filesystem;
using detail::kHeight;
using detail::kTopBand;
using detail::kWidth;
using platform::RECT;

namespace {

constexpr platform::UINT kShowTimer = 1;
constexpr platform::UINT kShowDelayMs = 800;
constexpr platform::DWORD kMaxCopyDataBytes = 261;  // 260 bytes of path and a NUL
constexpr uintptr_t kMaxCopyDataTag = 0x8000;
constexpr char kNoDeviceText[] =
    "由于未安装声音设备，不能录制或播放。要安装声音设备，请转到“控制面板”，单击“打印机和其他"
    "硬件”，然后单击“添加新硬件”。";
constexpr char kExitText[] = "确认退出吗？";

}  // namespace

namespace detail {

// The dot stays in the result, so callers compare with ".wav" and not "wav": "Take.One.WAV" gives
// ".wav". Taking the base name first keeps a dot in a folder name from being read as the start of
// an extension.
std::string LowerExt(const std::string& path) {
  const std::string base = platform::BaseName(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : platform::ToLowerAscii(base.substr(dot));
}

// Whether `path`, made absolute and normal, lies inside `folder` (a prefix test on whole
// path components: "contains" would also match a user's file elsewhere).
bool InsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  // Normalizing works on the text alone, so "a/x/../b" becomes "a/b" whether or not x exists on
  // disk.
  const fs::path p = fs::absolute(platform::NativeName(path), ec).lexically_normal();
  const fs::path f = fs::absolute(platform::NativeName(folder), ec).lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    // Components must be equal as wholes: for folder "a/b", the path "a/bc/d.wav" fails at "b"
    // against "bc", where a plain string prefix test would pass.
    if (pi == p.end() || *pi != *fi) return false;
  }
  // Something must be left over after the folder's components, so the folder does not count as
  // lying inside itself.
  return pi != p.end();
}

// The sound's length in whole milliseconds. AudioLength is a single: 0.1 s times 1000 is a
// hair above 100 and 0.29 s a hair below 290, so it is rounded before any rule compares it.
int64_t LengthMs(TSonaX2& control) {
  return std::llround(static_cast<double>(control.AudioLength()) * 1000.0);
}

}  // namespace detail

// Joins paths and touches no disk; CreateAndShow makes temp, work and book. FinishClose empties
// work, so a file that must outlast the run does not belong there.
WorkFolders WorkFolders::From(const AppFolders& app) {
  WorkFolders f;
  f.program = app.program;
  f.base = app.base;
  f.temp = platform::JoinPath(app.base, "Temp");
  f.work = platform::JoinPath(f.temp, "AudioToolTmp");
  f.book = platform::JoinPath(app.program, "TempBook");
  f.blank = platform::JoinPath(app.program, "blank.wav");
  return f;
}

// record_file_ is built from folders_, so folders_ has to stay declared before it in the class:
// members are initialized in declaration order.
TJiaojuForm::TJiaojuForm(const AppFolders& folders, std::string argument)
    : Form(kMainClass, kWidth, kHeight),
      folders_(WorkFolders::From(folders)),
      argument_(std::move(argument)),
      record_file_(platform::JoinPath(folders_.work, "tempRecwav.wav")) {
  BuildControls();
}

TJiaojuForm::~TJiaojuForm() {
  // Controls are child windows of this one: release them while their parent still exists.
  tabs_.clear();
  // OnFinalMessage clears hwnd_, so a form that already went through FinishClose does not destroy
  // its window a second time.
  if (hwnd_) platform::DestroyWindow(hwnd_);
}

bool TJiaojuForm::CreateAndShow() {
  // temp comes before work because work lies inside it.
  for (const std::string& folder : {folders_.temp, folders_.work, folders_.book})
    platform::CreateDirectories(folder);
  if (!Create(nullptr, kAppTitle, platform::WS_POPUP, 0, 0, 0, kWidth, kHeight)) return false;
  platform::SetWindowText(hwnd_, kMainCaption);
  manager_.SetWindowAttribute("caption", "0,0,130," + std::to_string(kTopBand));
  CenterWindow();
  platform::DragAcceptFiles(hwnd_, true);
  // The transport starts disabled because no sound is open yet. Pause has the same rectangle as
  // Play, so one of the two has to be hidden.
  Enable("RzBtn_Play", false);
  Enable("RzBtn_Stop", false);
  Enable("RzBtn_Save", false);
  Enable("RzBtn_Save2", false);
  Show("RzBtn_Pause", false);
  ShowWindow(true);
  // Comes last because OnShow needs the window for its message box and its timer.
  OnShow();
  return true;
}

void TJiaojuForm::OnShow() {
  // A missing output device does not stop the start; the result is kept in sound_device_ and the
  // blank tab is opened anyway.
  if (platform::waveOutGetNumDevs() == 0) {
    platform::MessageBox(hwnd_, kNoDeviceText, kMsgTitle, platform::MB_OK);
    sound_device_ = false;
  } else {
    sound_device_ = true;
  }
  tab_counter_ = 0;
  CloseAllTabs();
  // The list and open_files_ are emptied together: a double click uses the row number as an index
  // into open_files_, so the two must stay in step.
  open_files_.clear();
  while (file_list_->GetCount() > 0) file_list_->Remove(file_list_->GetItemAt(0));
  OpenSoundInTab(folders_.blank, kUntitled);
  // The timer repeats every 800 ms until killed, so it is killed before the file is opened;
  // otherwise a message loop run during the opening could fire it again.
  SetFormTimer(kShowTimer, kShowDelayMs, [this] {
    KillFormTimer(kShowTimer);
    // The argument is lowered before the comparison, so kShowMainArg must stay in lower case to
    // match. An argument other than that word is taken as a path.
    if (!argument_.empty() && platform::ToLowerAscii(argument_) != kShowMainArg)
      OpenExternalFile(argument_);
  });
}

void TJiaojuForm::OnCopyData(const platform::COPYDATASTRUCT* data) {
  if (!data || data->dwData > kMaxCopyDataTag) return;
  if (data->cbData == 0 || data->cbData > kMaxCopyDataBytes || !data->lpData) return;
  // Built from the byte count, so the sender need not end the path with a NUL. Nine bytes holding
  // "C:\a.wav" and a NUL give eight characters after the cut; with no NUL, find returns npos and
  // the whole string stays.
  std::string bytes(static_cast<const char*>(data->lpData), data->cbData);
  bytes = bytes.substr(0, bytes.find('\0'));
  // The size limit above counts bytes in the ANSI code page, before this conversion can lengthen
  // the text.
  OpenExternalFile(platform::AnsiToUtf8(bytes));
  platform::ShowWindow(hwnd_, platform::SW_SHOW);
  platform::SetForegroundWindow(hwnd_);
}

void TJiaojuForm::OnDropFiles(platform::WPARAM drop) {
  std::vector<std::string> paths;
  const platform::UINT count = platform::DragQueryFileCount(drop);
  // The names are copied out first because DragFinish frees the drop handle they are read from.
  for (platform::UINT i = 0; i < count; ++i) paths.push_back(platform::DragQueryFile(drop, i));
  platform::DragFinish(drop);
  OpenFiles(paths, false);
}

// Returns true when the key is used up, which keeps HandleMessage from passing it on. With no
// current tab nothing is handled, F1 included.
bool TJiaojuForm::OnKey(platform::WPARAM key) {
  if (!CurrentRecord()) return false;
  if (key == platform::VK_F1) {
    ShowHelp(kHelpTopic, hwnd_);
    return true;
  }
  // GetKeyState is negative while a key is down. Requiring Shift and Alt to be up keeps
  // Ctrl+Shift+C and AltGr, which arrives as Ctrl+Alt, from running a command.
  const bool ctrl_only = platform::GetKeyState(static_cast<int>(platform::VK_CONTROL)) < 0 &&
                         platform::GetKeyState(static_cast<int>(platform::VK_SHIFT)) >= 0 &&
                         platform::GetKeyState(static_cast<int>(platform::VK_MENU)) >= 0;
  if (ctrl_only && key == 'A') {
    SelectAll();
    return true;
  }
  struct Shortcut {
    platform::WPARAM key;
    bool ctrl;
    const char* label;
    void (TJiaojuForm::*command)();
  };
  static const Shortcut kShortcuts[] = {
      {'C', true, "lblCopy", &TJiaojuForm::CopyCommand},
      {'V', true, "lblPaste", &TJiaojuForm::PasteCommand},
      {'X', true, "lblCut", &TJiaojuForm::CutCommand},
      {'Z', true, "lblredo", &TJiaojuForm::UndoCommand},
      {platform::VK_DELETE, false, "lblDelete", &TJiaojuForm::DeleteCommand},
  };
  for (const Shortcut& s : kShortcuts) {
    // Rows with ctrl false skip the modifier test, so Shift+Delete deletes as well.
    if (key != s.key || (s.ctrl && !ctrl_only)) continue;
    // The label's enabled state decides whether the key may act, so keys and labels follow the
    // same rules from RefreshEditLabels. A shortcut whose label is disabled is still swallowed.
    if (LabelEnabled(s.label)) (this->*s.command)();
    return true;
  }
  return false;
}

bool TJiaojuForm::CloseQuery() {
  // Any answer but OK leaves the tabs and the window untouched.
  if (AskMsg(kExitText) != kMsgOk) return false;
  if (TSonaX2* c = GetJiaoJuPlayer()) c->CloseFile();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FinishClose();
  return true;
}

void TJiaojuForm::EmptyWorkFolder() {
  std::error_code ec;
  // remove_all takes a link itself, never what it points to.
  for (fs::directory_iterator it(platform::NativeName(folders_.work), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec, because the loop ends once ec is set: one file that cannot be removed
    // must not keep the rest from being deleted.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void TJiaojuForm::FinishClose() {
  if (closing_ || !hwnd_) return;
  // Set before the teardown starts, so a WM_CLOSE or a second stop message handled meanwhile does
  // not begin it again.
  closing_ = true;
  // The tabs go first, since a file still held open by its control could not be deleted from the
  // work folder.
  CloseAllTabs();
  EmptyWorkFolder();
  platform::DragAcceptFiles(hwnd_, false);
  platform::DestroyWindow(hwnd_);
}

void TJiaojuForm::OnFinalMessage(platform::HWND) {
  hwnd_ = nullptr;
  if (quit_on_close) platform::PostQuitMessage(0);
}

platform::LRESULT TJiaojuForm::HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                             platform::LPARAM lparam) {
  switch (message) {
    case platform::WM_COPYDATA:
      OnCopyData(reinterpret_cast<const platform::COPYDATASTRUCT*>(lparam));
      // The sender gets 1 even when OnCopyData turned the data down.
      return 1;
    case platform::WM_DROPFILES:
      OnDropFiles(wparam);
      return 0;
    case WM_USER_SHOWMAIN:
      ++showmain_messages_;  // the sender brings the window up itself
      return 0;
    case platform::WM_CLOSE:
      // The message is not passed on, because default handling would destroy the window without
      // asking.
      if (!closing_) CloseQuery();
      return 0;
    case WM_WAVESMITH_STOP:
      FinishClose();
      return 0;
    case platform::WM_KEYDOWN:
      if (OnKey(wparam)) return 0;
      break;
    case platform::WM_LBUTTONDBLCLK:
      if (platform::GET_Y_LPARAM(lparam) < kTopBand) {
        if (platform::IsZoomed(hwnd_)) {
          Restore();
        } else {
          Maximize();
        }
        return 0;
      }
      break;
    case platform::WM_MOUSEMOVE:
      if (auto* panel = Find("PnlSave")) {
        const RECT r = panel->GetPos();
        const RECT menu = Find("RzBtn_Save2")->GetPos();
        const int x = platform::GET_X_LPARAM(lparam), y = platform::GET_Y_LPARAM(lparam);
        // The panel ends at y 576, where the arrow button begins, so the pointer can move from one
        // to the other without a gap that would hide the panel.
        if (panel->IsVisible() && !r.Contains(x, y) && !menu.Contains(x, y))
          panel->SetVisible(false);
      }
      break;
    case platform::WM_MOUSEWHEEL:
      if (TSonaX2* c = GetJiaoJuPlayer()) {
        platform::POINT pt;
        platform::GetCursorPos(&pt);
        RECT r;
        platform::GetWindowRect(c->Handle(), &r);
        if (pt.x > 517 && pt.x < 517 + r.width() && pt.y > 400 && pt.y < 400 + r.height()) {
          // The wheel delta is signed: one notch back arrives as 65416 in the high word and
          // becomes -120 only through the cast.
          if (static_cast<int16_t>(platform::HIWORD(wparam)) > 0) {
            c->ZoomIn();
          } else {
            c->ZoomOut();
          }
        }
      }
      return 0;
    case platform::WM_SIZE: {
      // The base class handles the new size first; the region and the waveform controls are then
      // set from the resulting window.
      const platform::LRESULT r = Form::HandleMessage(message, wparam, lparam);
      RECT client;
      platform::GetClientRect(hwnd_, &client);
      platform::SetWindowRgn(hwnd_, {0, 0, client.width() + 1, client.height() + 1}, 11, 11, true);
      PlaceControls();
      return r;
    }
    default:
      break;
  }
  return Form::HandleMessage(message, wparam, lparam);
}

}  // namespace wavesmith
