/*
 * Runs the handwriting pad's window: it finds the skin's controls for the current writing mode,
 * routes window messages and control notifications to ink, candidate and settings handling, and
 * switches between two mouse modes and the touch pad. The value of mode_ decides which controls
 * the shared pointers and button lists refer to, so after a change LoadHWCtrl must run before
 * UpdateModeTexts writes the hints. When the wait for more ink ends, StartNewWriting starts the
 * engine's recognition, and a result is applied on WM_APPLY_RESULT. Init registers the window with
 * HWEngine and OnFinalMessage takes it off again.
 */
#include "WriteFrameWnd.h"

#include <cstdio>

#include "LogAdditions.h"
#include "WriteSettingWnd.h"
#include "logger/logger.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/screen.h"

namespace quillpad {

using namespace platform;

namespace {

constexpr UINT CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_DBLCLKS = 0x8, CS_SAVEBITS = 0x800;
constexpr int kMouseWidth = 432, kMouseHeight = 366;
constexpr int kPadWidth = 302, kPadHeight = 337;

// Shared by all pad windows. While it is empty, Init falls back to skin/KelmIme beside the
// executable, so a custom folder has to be set before Init loads the pen cursor.
std::string g_resource_folder;

}  // namespace

void CWriteFrameWnd::SetResourceFolder(const std::string& folder) { g_resource_folder = folder; }

// CS_DBLCLKS is needed because Windows sends WM_LBUTTONDBLCLK only to window classes that have it,
// and HandleMessage relies on that message in Single mode.
CWriteFrameWnd::CWriteFrameWnd(bool owner_deletes)
    : CDlgBaseFrameWnd(owner_deletes, "writing.xml", kWriteWndClass,
                       CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS) {
  QP_TRACE_PERF("CWriteFrameWnd::CWriteFrameWnd");
}

CWriteFrameWnd::~CWriteFrameWnd() {
  // The single-instance mutex is freed with the window.
  single_mutex_.reset();
}

bool CWriteFrameWnd::instIsAlreadyExist() {
  bool exists = false;
  // The handle is kept even when the name was already taken, and lives until the destructor resets
  // it. A failed creation also returns false, so callers can't tell it from being the first
  // instance.
  single_mutex_ = CreateMutex(kSingleMutexName, true, &exists);
  if (!single_mutex_) {
    if (g_log_impl.load()) log_error("CWriteFrameWnd::instIsAlreadyExist | other error");
    return false;
  }
  return exists;
}

// Returns null for a missing control and logs it only when a logger is set, so callers have to
// check the pointer before use.
ui::Control* CWriteFrameWnd::Find(const std::string& name, const char* field, const char* where) {
  ui::Control* control = manager_.FindControl(name);
  if (!control && g_log_impl.load()) log_error("%s | FindControl %s error", where, field);
  return control;
}

void CWriteFrameWnd::FindSeries(ui::Control** out, int count, const std::string& name,
                                const std::string& field) {
  // With count 6 and name "MultiCan" this looks up MultiCan0 to MultiCan5. The temporary string
  // behind c_str() lives only until Find returns.
  for (int i = 0; i < count; ++i)
    out[i] = Find(name + std::to_string(i), (field + std::to_string(i)).c_str(),
                  "CWriteFrameWnd::LoadHWCtrl");
}

void CWriteFrameWnd::LoadHWCtrl(bool /*unused*/) {
  const bool touch = mode_.load() == TouchPad;
  // The cast also gives null when the name belongs to a control that is not a TabLayout. Find logs
  // nothing in that case, because the lookup itself succeeded.
  m_pTabLayoutUIRoot = dynamic_cast<ui::TabLayout*>(
      Find("TabLayoutUIRoot", "m_pTabLayoutUIRoot", "CWriteFrameWnd::Init"));
  m_pTabLayoutUIClientArea = dynamic_cast<ui::TabLayout*>(
      Find("TabLayoutUIClientArea", "m_pTabLayoutUIClientArea", "CWriteFrameWnd::Init"));
  m_pTabLayoutUIIdleOrCandidates = dynamic_cast<ui::TabLayout*>(Find(
      "TabLayoutUIIdleOrCandidates", "m_pTabLayoutUIIdleOrCandidates", "CWriteFrameWnd::Init"));
  const char* where = "CWriteFrameWnd::LoadHWCtrl";
  char name[32], field[32];
  for (int i = 0; i < 5; ++i) {
    // The touch pad has its own buttons for indexes 0 to 3 only. Index 4 takes the mouse pad's
    // ButtonCan4 in either case, and the touch pad's candidate list below leaves it out.
    std::snprintf(name, sizeof name, touch && i < 4 ? "ButtonCanT%d" : "ButtonCan%d", i);
    std::snprintf(field, sizeof field, "m_pButtonCan%d", i);
    m_pButtonCan[i] = Find(name, field, where);
  }
  FindSeries(m_pMultiCan, 6, "MultiCan", "m_pMultiCan");
  FindSeries(m_pButtonAssociate, 5, "ButtonAssociate", "m_pButtonAssociate");
  FindSeries(m_pButtonPunctuation, 4, "ButtonPunctuation", "m_pButtonPunctuation");
  m_pButtonUIDropDown = Find("ButtonUIDropDown", "m_pButtonUIDropDown", where);
  m_pLabelUIWritingPad =
      Find(touch ? "LabelUIWritingPadT" : "LabelUIWritingPad", "m_pLabelUIWritingPad", where);
  if (touch) {
    if (m_pTabLayoutUIRoot) m_pTabLayoutUIRoot->SelectItem(1);
    // The offsets are relative to the current position. From a 432 by 366 mouse window, 65 is half
    // of the lost width (432 - 302 = 130) and 29 is the whole lost height (366 - 337), so the
    // smaller pad stays centred sideways and its bottom edge ends one pixel lower.
    RECT rect;
    GetWindowRect(hwnd_, &rect);
    SetWindowPos(hwnd_, nullptr, rect.left + 65, rect.top + 29, kPadWidth, kPadHeight + 1,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Rebuilt on each call because the usable buttons differ by mode: five in Single, six in
  // Overlap, four on the touch pad. Entries may be null when the skin lacks a control, so loops
  // over the list check each one.
  candidate_buttons_.clear();
  switch (mode_.load()) {
    case Single:
      candidate_buttons_.assign(m_pButtonCan, m_pButtonCan + 5);
      break;
    case Overlap:
      candidate_buttons_.assign(m_pMultiCan, m_pMultiCan + 6);
      break;
    default:
      candidate_buttons_.assign(m_pButtonCan, m_pButtonCan + 4);
  }
  // Indexes 0 to 4 are the association buttons and 5 to 8 the punctuation buttons.
  word_buttons_.assign(m_pButtonAssociate, m_pButtonAssociate + 5);
  word_buttons_.insert(word_buttons_.end(), m_pButtonPunctuation, m_pButtonPunctuation + 4);

  // The first candidate (on the pad the first four) may wrap onto two lines.
  const size_t wrapped = touch ? 4 : 1;
  for (size_t i = 0; i < wrapped && i < candidate_buttons_.size(); ++i) {
    ui::Control* button = candidate_buttons_[i];
    if (!button) continue;
    // The first button's style serves as the pattern for the others. Without one, the default
    // single-line, centred style is used, which the next step turns into DT_CENTER, DT_VCENTER and
    // DT_WORDBREAK. DT_SINGLELINE has to go, since it would keep the text on one line.
    UINT style =
        candidate_buttons_[0] ? candidate_buttons_[0]->GetTextStyle() : ui::Control::kNoTextStyle;
    if (style == ui::Control::kNoTextStyle)
      style = ui::DT_SINGLELINE | ui::DT_CENTER | ui::DT_VCENTER;
    button->SetTextStyle((style & ~ui::DT_SINGLELINE) | ui::DT_CENTER | ui::DT_WORDBREAK);
  }
  if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetEnabled(false);
}

void CWriteFrameWnd::UpdateModeTexts() {
  auto set = [this](const char* name, const char* text) {
    if (ui::Control* c = manager_.FindControl(name)) c->SetText(text);
  };
  switch (mode_.load()) {
    case Single:
      set("ButtonUIKelmMenu", "Kelm输入法鼠标手写(单字模式)");
      if (m_pLabelUIWritingPad) {
        // Set before the text, which carries layout tags. SM_SWAPBUTTON is nonzero when the user
        // has swapped the mouse buttons, and the hint then names the opposite physical buttons.
        m_pLabelUIWritingPad->SetAttribute("showhtml", "true");
        m_pLabelUIWritingPad->SetText(GetSystemMetrics(SM_SWAPBUTTON)
                                          ? "右键双击:上屏首候选<n><y 20>左键单击:撤销上一笔"
                                          : "左键双击:上屏首候选<n><y 20>右键单击:撤销上一笔");
      }
      break;
    case Overlap:
      set("ButtonUIKelmMenu", "Kelm输入法鼠标手写(叠写模式)");
      if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("可在同一位置连续写多个字");
      break;
    default:
      set("ButtonUIKelmMenuT", "Kelm输入法触摸板手写");
      if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("按ESC退出停触摸板手写");
  }
}

void CWriteFrameWnd::Init() {
  // WS_EX_NOACTIVATE keeps a click on the pad from activating it, so the focus stays with the
  // window the user is writing into.
  SetWindowLongPtr(hwnd_, GWL_EXSTYLE, GetWindowLongPtr(hwnd_, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  setTopMost();
  HWEngine& engine = HWEngine::Instance();
  engine.ClearInkPoint();
  engine.SetWriteWnd(this);
  engine.RegisterHandWitingUI(this);
  engine.SetWritingStarted(false);
  engine.SetHWState(kHWStateIdle);
  LoadHWCtrl();
  UpdateModeTexts();
  candidate_texts_.clear();
  std::string folder = g_resource_folder.empty() ? ExeDir() + "/skin/KelmIme" : g_resource_folder;
  pen_cursor_ = LoadCursorFromFile(folder + "/pencil.cur");
  CDlgBaseFrameWnd::Init();
  using RegisterFn = bool (*)(HWND, unsigned long);
  // RegisterTouchWindow is looked up at run time, so the pad still starts where user32 lacks it;
  // there it simply goes without touch registration.
  if (auto reg = reinterpret_cast<RegisterFn>(GetUser32Proc("RegisterTouchWindow"))) reg(hwnd_, 0);
  if (m_pLabelUIWritingPad) manager_.SetTimer(m_pLabelUIWritingPad, TIMER_TOPMOST, 1000);
}

void CWriteFrameWnd::minWnd() { platform::ShowWindow(hwnd_, SW_HIDE); }

void CWriteFrameWnd::restoreWnd(const RECT*, HWND, UINT) {}

void CWriteFrameWnd::ClearButtons(bool candidates, bool words) {
  if (candidates) {
    for (ui::Control* c : candidate_buttons_)
      if (c) c->SetText("");
    candidate_texts_.clear();
  }
  // Only the association buttons are emptied. The punctuation buttons, although also in
  // word_buttons_, keep their texts.
  if (words)
    for (ui::Control* c : m_pButtonAssociate)
      if (c) c->SetText("");
}

// Page 0 is the idle page in both layouts, but the touch pad and the mouse pad keep it in
// different tab controls.
void CWriteFrameWnd::SelectIdlePage() {
  if (mode_.load() == TouchPad) {
    if (m_pTabLayoutUIClientArea) m_pTabLayoutUIClientArea->SelectItem(0);
  } else if (m_pTabLayoutUIIdleOrCandidates) {
    m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
  }
}

void CWriteFrameWnd::StartNewWriting() {
  committed_ = false;
  // The flag is true in Single alone, so Overlap and the touch pad both turn single-character mode
  // off. It is passed on before StartRecognize so that this recognition runs with it.
  single_flag_ = mode_.load() == Single;
  HWEngine::Instance().SetSingleCharMode(single_flag_);
  HWEngine::Instance().StartRecognize();
}

void CWriteFrameWnd::CommonModeSteps() {
  HWEngine& engine = HWEngine::Instance();
  engine.ClearInkPoint();
  // A choice still pending is finished before its buttons are emptied and the state goes back to
  // idle; after that the engine would no longer report it as pending.
  if (engine.GetHWState() == kHWStatePending) CommitResultFinish();
  strokes_.clear();
  if (m_pLabelUIWritingPad && m_pLabelUIWritingPad->GetParent())
    m_pLabelUIWritingPad->GetParent()->Invalidate();
  ClearButtons(true, true);
  engine.SetWritingStarted(false);
  engine.SetHWState(kHWStateIdle);
}

void CWriteFrameWnd::ResizeInside(int width, int height) {
  // SWP_NOMOVE makes the zero coordinates ignored, so only the size changes. The edges are
  // compared with the monitor afterwards, because growing from 302 to 432 wide can push the right
  // edge off the screen.
  SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT rect, bounds = CWindowsUtils::getMonitorRect(hwnd_);
  GetWindowRect(hwnd_, &rect);
  if (rect.left < bounds.left || rect.top < bounds.top || rect.right > bounds.right ||
      rect.bottom > bounds.bottom)
    BoundMove();
  CenterWindow();
}

void CWriteFrameWnd::OnModeCommand(UINT command, bool keep_mode) {
  // Runs before mode_ and the button lists change, so it empties the buttons of the mode being
  // left. It also runs for a command the switch doesn't know.
  CommonModeSteps();
  switch (command) {
    case CMD_TO_TOUCHPAD:
      // Has to be read before mode_ is overwritten: CMD_TO_MOUSE without keep_mode returns to this
      // value.
      previous_mode_ = static_cast<WriteMode>(mode_.load());
      mode_ = TouchPad;
      LoadHWCtrl();
      UpdateModeTexts();
      DropCanvas();
      if (m_pTabLayoutUIRoot) m_pTabLayoutUIRoot->SelectItem(1);
      if (m_pTabLayoutUIClientArea) m_pTabLayoutUIClientArea->SelectItem(0);
      // Replaces the hint that UpdateModeTexts has just written for the touch pad.
      if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("按ESC键退出触摸板手写");
      ResizeInside(kPadWidth, kPadHeight);
      break;
    case CMD_TO_MOUSE:
      if (!keep_mode) mode_ = previous_mode_;
      LoadHWCtrl();
      UpdateModeTexts();
      DropCanvas();
      if (m_pTabLayoutUIRoot) m_pTabLayoutUIRoot->SelectItem(0);
      if (m_pTabLayoutUIIdleOrCandidates) m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
      ResizeInside(kMouseWidth, kMouseHeight);
      break;
    case CMD_MODE_SINGLE:
    case CMD_MODE_OVERLAP: {
      const bool single = command == CMD_MODE_SINGLE;
      mode_ = single ? Single : Overlap;
      // The controls first: coming from the touch pad, the texts would otherwise go to the
      // touch pad's writing area and the mouse pad would keep the old mode's hint.
      LoadHWCtrl();
      UpdateModeTexts();
      // The other mouse mode's candidate page goes back to idle.
      if (m_pTabLayoutUIIdleOrCandidates &&
          m_pTabLayoutUIIdleOrCandidates->GetCurSel() == (single ? 2 : 1))
        m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
      DropCanvas();
      break;
    }
    default:
      break;
  }
}

void CWriteFrameWnd::OpenSettings() {
  if (settings_open_) return;
  auto* settings = new CWriteSettingWnd(this, mode_.load(), previous_mode_, true);
  HWND popup = settings->Create(hwnd_, kSettingWndTitle, WS_POPUP | WS_DISABLED,
                                WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  if (!popup) return;  // the object went with its failed window
  RECT mine, its;
  GetWindowRect(hwnd_, &mine);
  GetWindowRect(popup, &its);
  // Centres the pop-up over the pad. A pop-up 332 wide over the 432 wide pad starts (432 - 332) /
  // 2 = 50 to the right of the pad's left edge; a larger one gets a negative offset and sticks out
  // evenly.
  SetWindowPos(popup, nullptr, mine.left + (mine.width() - its.width()) / 2,
               mine.top + (mine.height() - its.height()) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  settings_hwnd_ = popup;
  settings_ = settings;
  // From here on HandleMessage drops timer, cursor and host reset messages until CloseSettings
  // clears the flag.
  settings_open_ = true;
  platform::ShowWindow(popup, SW_SHOWNOACTIVATE);
}

void CWriteFrameWnd::CloseSettings() {
  if (!settings_hwnd_) return;
  // The close is posted, so the pop-up handles it later from the message queue. The pointers are
  // forgotten at once because the object deletes itself with its window, and a second call finds
  // no handle and returns.
  PostMessage(settings_hwnd_, WM_CLOSE, 0, 0);
  settings_hwnd_ = nullptr;
  settings_ = nullptr;
  settings_open_ = false;
}

void CWriteFrameWnd::Close() {
  QP_TRACE_PERF("CWriteFrameWnd::Close");
  if (m_pLabelUIWritingPad) {
    manager_.KillTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK);
    manager_.KillTimer(m_pLabelUIWritingPad, TIMER_FADE);
  }
  CDlgBaseFrameWnd::Close();
  PostQuitMessage(0);
}

void CWriteFrameWnd::Notify(const ui::Notification& n) {
  if (n.type == "click" && n.sender && n.sender->GetName() == "closebutton") {
    Close();
  } else if (n.type == "click" && n.sender && n.sender == m_pButtonUIDropDown) {
    OpenSettings();
  } else if (n.type == "timer" && n.sender == m_pLabelUIWritingPad) {
    // Asking for HWND_TOPMOST again lifts the pad over other top-most windows raised since the
    // last tick, without activating it.
    if (n.wparam == TIMER_TOPMOST) {
      SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else if (n.wparam == TIMER_WAITING_MORE_INK) {
      // Killing the timer on its first tick makes it one-shot, so one pause in the writing starts
      // one recognition.
      StartNewWriting();
      manager_.KillTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK);
    } else if (n.wparam == TIMER_FADE) {
      FadeStrokes(kFadeStep);
    }
  } else if (n.type == "click" && n.sender) {
    OnClick(n.sender);
  }
}

LRESULT CWriteFrameWnd::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // The settings pop-up owns the mouse and the timers while it is open.
  if (settings_open_ &&
      (message == WM_TIMER || message == WM_SETCURSOR || message == WM_HOST_RESET))
    return 0;
  // Read once so that the mouse and paint cases below all judge one message by the same mode.
  const int mode = mode_.load();
  // On the touch pad with a choice shown, the mouse is the base's (a window drag).
  const bool pad_mouse = mode == TouchPad && HWEngine::Instance().GetHWState() == kHWStatePending;
  switch (message) {
    case WM_TOUCH:
      OnTouch(wparam, lparam);
      break;
    case WM_LBUTTONDOWN:
      // A handler that returns false lets the message fall through to the base class at the end.
      if (!pad_mouse && OnLButtonDown(wparam, lparam)) return 0;
      break;
    case WM_LBUTTONUP:
      if (!pad_mouse && OnLButtonUp(wparam, lparam)) return 0;
      break;
    case WM_MOUSEMOVE:
      if (!pad_mouse && OnMouseMove(wparam, lparam)) return 0;
      break;
    case WM_PAINT:
      // Only Single draws through OnPaint; the other modes leave painting to the base.
      if (mode == Single) {
        OnPaint();
        return 0;
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (mode == Single) OnLButtonDblClk(lparam);
      break;
    case WM_RBUTTONUP:
      if (mode == Single) OnRButtonUp(lparam);
      break;
    case WM_TOUCHPAD_POINT:
      // lparam is a pointer, so the sender must keep the PadPos alive until this message has been
      // handled.
      if (mode == TouchPad && lparam)
        OnAddTouchPadPosition(*reinterpret_cast<const PadPos*>(lparam));
      return 0;
    case WM_RBUTTONDOWN:
      return 0;
    case WM_RESULT_KEY:
    case WM_HOST_KEY:
      // Each message carries one UTF-16 unit in the low 16 bits; a wparam of 0x10041 is taken as
      // 0x0041, the letter A.
      return OnKeyChar(static_cast<char16_t>(wparam & 0xFFFF));
    case WM_PENDING_FIRST:
      CommitResult(CandidateText(0));
      return 0;
    case WM_APPLY_RESULT:
      // The result holds pointers to the candidate and prediction lists, and lparam is used
      // without a null check. The sender must therefore keep all three alive until the call
      // returns.
      return ApplyResult(*reinterpret_cast<const RecogResult*>(lparam));
    case WM_SYSCOMMAND:
      if (wparam == SC_CLOSE) {
        PostQuitMessage(0);
        return 0;
      }
      break;
    case WM_USER_INKRESTORE:
      restoreWnd();
      return 0;
    case WM_HOST_RESET:
      // A nonzero wparam empties the candidates, and the associations too when lparam is nonzero.
      // A zero wparam finishes the current result instead.
      if (wparam != 0) {
        ClearButtons(true, lparam != 0);
      } else {
        CommitResultFinish();
      }
      SelectIdlePage();
      if (mode_.load() == Single) {
        strokes_.clear();
        if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->Invalidate();
        UpdateWindow(hwnd_);
      }
      return 0;
    case WM_HOST_CLOSE:
    case WM_HOST_CLOSE2:
      Close();
      return 0;
    case WM_CLOSE:
      // Closed by any road (a window manager's close included), the pad ends as its own
      // close does; the base destroys the window.
      StopInkTimers();
      PostQuitMessage(0);
      break;
    case WM_SET_WRITE_MODE: {
      // wparam outranks lparam: (1, 1) asks for the touch pad, (0, 1) for Overlap and (0, 0) for
      // Single.
      const WriteMode requested = wparam ? TouchPad : lparam ? Overlap : Single;
      const WriteMode current = static_cast<WriteMode>(mode_.load());
      const UINT mouse_command = requested == Single ? CMD_MODE_SINGLE : CMD_MODE_OVERLAP;
      if (current != TouchPad) {
        if (requested == TouchPad) {
          OnModeCommand(CMD_TO_TOUCHPAD, false);
        } else if (requested != current) {
          OnModeCommand(mouse_command, true);
        }
      } else if (requested != TouchPad) {
        previous_mode_ = requested;
        // keep_mode leaves mode_ at TouchPad during this step, which brings back the mouse page
        // and the 432 by 366 size. The second command then sets the mode and loads the mouse
        // controls; alone it would change neither the root page nor the size.
        OnModeCommand(CMD_TO_MOUSE, true);
        OnModeCommand(mouse_command, true);
      }
      mode_ = requested;
      // Also set when the touch pad was requested, so (1, 1) opens the touch pad and a later
      // return to the mouse lands in Overlap.
      previous_mode_ = lparam ? Overlap : Single;
      return 0;
    }
    default:
      break;
  }
  return CDlgBaseFrameWnd::HandleMessage(message, wparam, lparam);
}

LRESULT CWriteFrameWnd::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
  // Escape closes the pad in each mode and Return is swallowed; neither key reaches the base
  // class.
  if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
    Close();
    handled = true;
    return 0;
  }
  if (message == WM_KEYDOWN && wparam == VK_RETURN) {
    handled = true;
    return 0;
  }
  return CDlgBaseFrameWnd::MessageHandler(message, wparam, lparam, handled);
}

void CWriteFrameWnd::OnFinalMessage(HWND hwnd) {
  // Neither the listener nor the worker may reach this object once it goes.
  HWEngine::Instance().ClearWriteWnd();
  // Both links to the engine are cut before the base handler runs, and no member is used after it.
  HWEngine::Instance().UnregisterHandWritingUI();
  CDlgBaseFrameWnd::OnFinalMessage(hwnd);
}

}  // namespace quillpad
