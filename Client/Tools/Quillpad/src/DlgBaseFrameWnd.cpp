/*
 * Gives a skinned window without a system frame its creation, dragging and hiding. HandleMessage
 * is the centre: a cursor request is fed back into it as the mouse message it names, mouse
 * messages drive the three drag methods, and what stays unhandled goes to manager_ and then to
 * DefWindowProc. Drag moves pass through BoundMove, which clamps them to m_drawBounds; those
 * bounds are read in OnCreate and again when the display or the work area changes.
 */
#include "DlgBaseFrameWnd.h"

#include <algorithm>

#include "LabelCaretUI.h"
#include "LogAdditions.h"
#include "logger/logger.h"
#include "platform/input.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/screen.h"

namespace quillpad {

using namespace platform;

namespace CWindowsUtils {

RECT getMonitorRect(HWND /*hwnd*/) {
  Log_Trace_Scope trace("CWindowsUtils::getMonitorRect");
  return GetWorkArea();  // one monitor here
}

int BoundMove(int x, int y, HWND hwnd, const RECT& bounds, UINT flags) {
  Log_Trace_Scope trace("CWindowsUtils::BoundMove");
  RECT rect;
  GetWindowRect(hwnd, &rect);
  const int w = rect.width(), h = rect.height();
  x = std::max(x, 0);
  x = std::max(x, static_cast<int>(bounds.left));
  // A window wider than the bounds sticks to their left edge. Otherwise the right edge limits it:
  // x 1700 with width 400 and a right bound of 1920 becomes 1520.
  if (bounds.width() < w) {
    x = bounds.left;
  } else if (x + w > bounds.right) {
    x = bounds.right - w;
  }
  if (y < bounds.top) {
    y = bounds.top;
  } else if (y > bounds.bottom - h) {
    y = bounds.bottom - h;
  }
  // Width and height are passed as 0, so `flags` must contain SWP_NOSIZE for the window to keep
  // its size.
  SetWindowPos(hwnd, HWND_TOPMOST, x, y, 0, 0, flags);
  return 0;
}

void setTopMost(HWND hwnd, UINT flags) {
  Log_Trace_Scope trace("CWindowsUtils::setTopMost");
  RECT rect;
  if (!GetWindowRect(hwnd, &rect)) return;
  SetWindowPos(hwnd, HWND_TOPMOST, rect.left, rect.top, rect.width(), rect.height(), flags);
}

}  // namespace CWindowsUtils

// Without a default skin, or when the builder yields nothing, the container simply stays empty.
ComputerExamineUI::ComputerExamineUI() : Container("ComputerExamineUI") {
  if (auto skin = ui::DefaultSkin())
    if (auto root = ui::DialogBuilder::Create("ComputerExamine.xml", *skin, nullptr))
      Add(std::move(root));
}

std::unique_ptr<ui::Control> CDialogBuilderCallbackEx::CreateControl(const std::string& tag) {
  if (tag == "ComputerExamine") return std::make_unique<ComputerExamineUI>();
  if (tag == "LabelCaret") return std::make_unique<CLabelCaretUI>();
  return nullptr;
}

CDlgBaseFrameWnd::CDlgBaseFrameWnd(bool owner_deletes, std::string skin_file,
                                   std::string class_name, UINT class_style)
    : owner_deletes_(owner_deletes),
      class_name_(std::move(class_name)),
      class_style_(class_style),
      skin_file_(std::move(skin_file)) {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::CDlgBaseFrameWnd");
}

CDlgBaseFrameWnd::~CDlgBaseFrameWnd() {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::~CDlgBaseFrameWnd");
}

std::string CDlgBaseFrameWnd::GetWindowClassName() const {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::GetWindowClassName");
  return class_name_;
}

UINT CDlgBaseFrameWnd::GetClassStyle() const {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::GetClassStyle");
  return class_style_;
}

const std::string& CDlgBaseFrameWnd::GetSkin() const {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::GetSkin");
  return skin_file_;
}

// OnCreate calls this last, when the controls can be found. A skin without a "LabelUITitle" leaves
// the window text as it was.
void CDlgBaseFrameWnd::Init() {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::Init");
  if (ui::Control* title = manager_.FindControl("LabelUITitle"))
    SetWindowText(hwnd_, title->GetText());
}

// The order matters: the manager gets its window and skin before the builder uses them, and the
// controls are attached before Init looks for them. The answer -1 makes the window's creation
// fail.
LRESULT CDlgBaseFrameWnd::OnCreate() {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::OnCreate");
  LONG_PTR style = GetWindowLongPtr(hwnd_, GWL_STYLE);
  // Removes the system caption, since the skin draws its own, and keeps painting off child and
  // sibling windows.
  style = (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  SetWindowLongPtr(hwnd_, GWL_STYLE, style);
  manager_.Init(hwnd_);
  manager_.SetSkin(GetSkinSource());
  manager_.AddPreMessageFilter(this);
  std::string error;
  std::unique_ptr<ui::Control> root;
  if (auto skin = manager_.GetSkin()) {
    CDialogBuilderCallbackEx callback;
    root = ui::DialogBuilder::Create(
        skin_file_, *skin, &manager_,
        [&callback](const std::string& tag) { return callback.CreateControl(tag); }, &error);
  }
  // Also reached when there is no skin at all, as root is then never filled.
  if (!root) {
    if (g_log_impl.load()) log_error("CDlgBaseFrameWnd::OnCreate() Failed to paser XML");
    return -1;
  }
  manager_.AttachDialog(std::move(root));
  manager_.AddNotifier(this);
  // The skin's "size" is the window's first size.
  SIZE size = manager_.GetInitSize();
  // A skin without a size leaves the window at the size it was created with.
  if (size.cx > 0 && size.cy > 0)
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  manager_.NeedUpdate();
  m_drawBounds = CWindowsUtils::getMonitorRect(hwnd_);
  Init();
  return 0;
}

LRESULT CDlgBaseFrameWnd::OnSize() {
  SIZE corner = manager_.GetRoundCorner();
  if (!IsIconic(hwnd_) && (corner.cx != 0 || corner.cy != 0)) {
    RECT rect;
    GetWindowRect(hwnd_, &rect);
    // The region is relative to the window, hence the origin 0, 0 and not the screen position. Its
    // right and bottom edges are exclusive, so a 400 by 300 window gets 401 by 301.
    SetWindowRgn(hwnd_, RECT{0, 0, rect.width() + 1, rect.height() + 1}, corner.cx, corner.cy,
                 true);
  }
  return 0;
}

// Hides the window instead of iconifying it, so IsIconic does not report this state; m_isMinimized
// does, and it makes a second call do nothing.
void CDlgBaseFrameWnd::minWnd() {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::minWnd");
  if (g_log_impl.load()) log_info("CDlgBaseFrameWnd::minWnd | m_isMinimized:%d", m_isMinimized);
  if (m_isMinimized) return;
  platform::ShowWindow(hwnd_, SW_HIDE);
  m_isMinimized = true;
}

// Undoes minWnd and does nothing for a window that minWnd has not hidden.
void CDlgBaseFrameWnd::restoreWnd(const RECT* restore_rc, HWND insert_after, UINT flags) {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::restoreWnd");
  if (restore_rc && g_log_impl.load())
    log_info("CDlgBaseFrameWnd::restoreWnd | restoreRc(restoreRc->left:%d, restoreRc->top:%d)",
             restore_rc->left, restore_rc->top);
  if (g_log_impl.load()) log_info("CDlgBaseFrameWnd::restoreWnd | m_isMinimized:%d", m_isMinimized);
  if (!m_isMinimized) return;
  const RECT& rc = restore_rc ? *restore_rc : restore_rect_;
  // Only the corner of rc is used. Whether the window shows again and keeps its size depends on
  // the caller's `flags`.
  SetWindowPos(hwnd_, insert_after, rc.left, rc.top, 0, 0, flags);
  // Sent, not posted, so the content is painted before this method returns.
  SendMessage(hwnd_, WM_PAINT, 0, 0);
  m_isMinimized = false;
}

LRESULT CDlgBaseFrameWnd::HitTestAt(POINT screen) {
  POINT pt = screen;
  ScreenToClient(hwnd_, &pt);
  if (!manager_.InCaption(pt)) return HTCLIENT;
  ui::Control* control = manager_.FindControl(pt);
  // A button lying in the caption counts as client area, so pressing it clicks it and does not
  // start a drag. A caption spot without a control cannot drag either.
  return control && control->GetClass() != "ButtonUI" ? HTCAPTION : HTCLIENT;
}

void CDlgBaseFrameWnd::OnDragStart(POINT client) {
  POINT screen = client;
  ClientToScreen(hwnd_, &screen);
  if (HitTestAt(screen) != HTCAPTION) return;
  // Window and pointer are both kept in screen coordinates; OnDragMove works from this pair until
  // the drag ends.
  GetWindowRect(hwnd_, &drag_start_rect_);
  drag_start_ = screen;
  dragging_ = true;
  SetCursor(LoadCursor(nullptr, IDC_SIZEALL));
}

void CDlgBaseFrameWnd::OnDragMove() {
  if (!dragging_) return;
  POINT cursor;
  GetCursorPos(&cursor);
  // The position is reckoned from the start of the drag, not from the last move: with the window
  // at 100, grabbed at 130, a pointer at 180 gives 180 + (100 - 130) = 150. Clamping at an edge
  // therefore adds up no error, and the grip fits again when the pointer comes back.
  BoundMove(cursor.x + (drag_start_rect_.left - drag_start_.x),
            cursor.y + (drag_start_rect_.top - drag_start_.y));
  SetCursor(LoadCursor(nullptr, IDC_SIZEALL));
}

void CDlgBaseFrameWnd::OnDragEnd() {
  // Only a real drag restores the arrow; other button releases leave the cursor alone.
  if (dragging_) SetCursor(LoadCursor(nullptr, IDC_ARROW));
  dragging_ = false;
}

void CDlgBaseFrameWnd::BoundMove(int x, int y) {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::BoundMove");
  CWindowsUtils::BoundMove(x, y, hwnd_, m_drawBounds, SWP_NOSIZE | SWP_NOACTIVATE);
}

void CDlgBaseFrameWnd::BoundMove() {
  RECT rect;
  GetWindowRect(hwnd_, &rect);
  BoundMove(rect.left, rect.top);
}

void CDlgBaseFrameWnd::setTopMost() {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::setTopMost");
  CWindowsUtils::setTopMost(hwnd_, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT CDlgBaseFrameWnd::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  bool handled = true;
  LRESULT result = 0;
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_SIZE:
      OnSize();
      handled = false;  // the kit lays the controls out
      break;
    case WM_SETCURSOR: {
      // The window is disabled, so mouse input comes as cursor requests naming the message,
      // at the place the pointer had then (it may have moved on while the request waited).
      const DWORD pos = GetMessagePos();
      POINT pt{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
      ScreenToClient(hwnd_, &pt);
      // The hit-test half is replaced by HTCLIENT, so the kit treats caption spots like the rest
      // of the window.
      manager_.MessageHandler(message, wparam,
                              MAKELPARAM(static_cast<int>(HTCLIENT), HIWORD(lparam)), result);
      // The high word names the mouse message and is 0 when there is none. The nested call gets
      // client coordinates, as a real mouse message would, but no key flags.
      if (UINT mouse = HIWORD(lparam)) HandleMessage(mouse, 0, MAKELPARAM(pt.x, pt.y));
      return result;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_SETTINGCHANGE:
      if (wparam != SPI_SETWORKAREA) {
        handled = false;
        break;
      }
      [[fallthrough]];
    case WM_DISPLAYCHANGE:
      // The pad stays within the work area a panel leaves it.
      m_drawBounds = CWindowsUtils::getMonitorRect(hwnd_);
      // A hidden window is not moved now; the new bounds take effect at its next bounded move.
      if (!m_isMinimized) BoundMove();
      return 0;
    // Answering 0 without default handling makes the whole window client area and draws no frame.
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
      return 0;
    case WM_NCACTIVATE:
      if (IsIconic(hwnd_)) {
        handled = false;
        break;
      }
      // 1 lets a deactivation go ahead. Returning here also keeps the default handler from drawing
      // a title bar.
      return wparam == 0 ? 1 : 0;
    case WM_NCHITTEST:
      return HitTestAt(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_LBUTTONDOWN:
      OnDragStart(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      // The kit needs the press as well, or its buttons would not react.
      handled = false;
      break;
    case WM_MOUSEMOVE:
      OnDragMove();
      // While this window drags itself the kit leaves the move alone (its own caption drag
      // would undo the bounds).
      handled = dragging_;
      break;
    case WM_LBUTTONUP:
      OnDragEnd();
      handled = false;
      break;
    default:
      handled = false;
  }
  if (handled) return result;
  if (manager_.MessageHandler(message, wparam, lparam, result)) return result;
  return DefWindowProc(hwnd_, message, wparam, lparam);
}

// Escape closes the window; the key stays unhandled for the kit.
LRESULT CDlgBaseFrameWnd::MessageHandler(UINT message, WPARAM wparam, LPARAM /*lparam*/,
                                         bool& /*handled*/) {
  if (message == WM_KEYDOWN && wparam == VK_ESCAPE) Close();
  return 0;
}

void CDlgBaseFrameWnd::OnFinalMessage(HWND /*hwnd*/) {
  Log_Trace_Scope trace("CDlgBaseFrameWnd::OnFinalMessage");
  // The filter goes first, as the manager must not keep a pointer to an object about to be
  // deleted.
  manager_.RemovePreMessageFilter(this);
  // True means that the object frees itself, so it must come from new, and nothing may touch it
  // after this line.
  if (owner_deletes_) delete this;
}

}  // namespace quillpad
