// The window kit's paint manager (messages to controls), its windows and forms.
#include <algorithm>
#include <cstdio>

#include "platform/debug.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "ui_tooltip.h"

namespace platform {
namespace ui {
namespace {

// Posted once the tree is attached, so "windowinit" arrives through the window's loop.
constexpr UINT kWindowInitMessage = WM_APP + 0x3FF0;
// SetFormTimer adds the form's own id to this base and HandleMessage subtracts it again, so form
// timer 2 runs as window timer 0x6002.
constexpr UINT kFormTimerBase = 0x6000;
// The tooltip's one window timer: first the hover before it shows, then how long it stays.
constexpr UINT kToolTipTimer = 0x4FF0;
// Both run on kToolTipTimer, one after the other: half a second of hover, then five seconds on the
// screen.
constexpr UINT kToolTipDelayMs = 500, kToolTipShowMs = 5000;

// Tells SetHot whether a hover change alters the picture. Null counts as no hot look, so the old
// and the new control can be passed unchecked.
bool HasHotLook(const Control* control) {
  return control && (!control->GetAttribute("hotimage").empty() ||
                     !control->GetAttribute("hotbkcolor").empty());
}

// Both numbers must be there: "300" gives an empty size, while "300,-5" gives 300 by 0.
SIZE ParseSize(const std::string& text) {
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%d,%d", &w, &h) < 2) return SIZE{};
  return SIZE{std::max(0, w), std::max(0, h)};
}

// Reads the four numbers in the order left, top, right, bottom and does not check that they form a
// rectangle, because InCaption takes the right one as a margin.
RECT ParseRectText(const std::string& text) {
  RECT r;
  std::sscanf(text.c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
  return r;
}

// Removes one whole code point, not one byte. Continuation bytes have the form 10xxxxxx: for C3 A9
// it pops A9 (masked 0x80, go on), then C3 (masked 0xC0, stop).
void PopLastUtf8(std::string* text) {
  while (!text->empty()) {
    unsigned char c = static_cast<unsigned char>(text->back());
    text->pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

}  // namespace

// ---- PaintManager ----

PaintManager::PaintManager() : alive_(std::make_shared<bool>(true)) {}

// SendNotify and MessageHandler may still be on the stack when the manager goes. Each holds its
// own copy of the alive_ pointer, so the flag set here can be read after the object is gone.
PaintManager::~PaintManager() {
  HideToolTip();
  *alive_ = false;
  // Controls must not call back into a manager that is going away.
  if (root_) root_->ForEach([](Control* c) { c->SetManager(nullptr, c->GetParent()); });
  root_.reset();
}

// Until the handle is set, Layout, SetTimer and the tooltip do nothing, as each of them tests
// hwnd_.
void PaintManager::Init(HWND hwnd) { hwnd_ = hwnd; }

// The window's resource folder is tried first, then the bare name, so a skin may also name an
// image by its path from the root.
bool PaintManager::LoadImage(const std::string& name, Bitmap32* out) const {
  if (!skin_ || name.empty()) return false;
  if (!resource_folder_.empty() && skin_->LoadImage(resource_folder_ + "/" + name, out))
    return true;
  return skin_->LoadImage(name, out);
}

// Clearing init_sent_ gives a replaced tree its own "windowinit". If two trees are attached before
// the loop runs, two messages are posted, but the first sets the flag and the second sends
// nothing.
bool PaintManager::AttachDialog(std::unique_ptr<Control> root) {
  if (!root) return false;
  root_ = std::move(root);
  root_->SetManager(this, nullptr);
  init_sent_ = false;
  Layout();
  if (hwnd_) PostMessage(hwnd_, kWindowInitMessage, 0, 0);
  return true;
}

// An empty name finds nothing, so a control without a name is not matched by accident.
Control* PaintManager::FindControl(const std::string& name) const {
  return root_ && !name.empty() ? root_->FindControlByName(name) : nullptr;
}

Control* PaintManager::FindControl(POINT pt) const {
  return root_ ? root_->FindControlAt(pt) : nullptr;
}

// A notifier is kept as a bare pointer and listed once, so adding it twice does not double its
// calls. It must be removed before it is destroyed.
void PaintManager::AddNotifier(INotifyUI* notifier) {
  if (notifier && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end())
    notifiers_.push_back(notifier);
}

void PaintManager::RemoveNotifier(INotifyUI* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

// Filters are asked in the order they were added, and the first that handles a message ends the
// search. They are bare pointers too, with the same duty to remove them in time.
void PaintManager::AddMessageFilter(IMessageFilterUI* filter) {
  if (filter && std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
    filters_.push_back(filter);
}

void PaintManager::RemoveMessageFilter(IMessageFilterUI* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

// Delivers one event in a fixed order: the sender's own handlers, then notify_handlers_, then the
// notifiers. It runs synchronously, so the caller continues only after the last of them returns.
void PaintManager::SendNotify(Control* sender, const std::string& type, WPARAM wparam,
                              LPARAM lparam) {
  Notification n;
  n.type = type;
  n.sender = sender;
  n.wparam = wparam;
  n.lparam = lparam;
  GetCursorPos(&n.pt);
  // Controls are laid out in client coordinates, so the point is converted to compare with their
  // positions. Without a window it stays a screen point.
  if (hwnd_) ScreenToClient(hwnd_, &n.pt);
  // A handler may close the window and with it this manager: stop as soon as it is gone.
  auto alive = alive_;
  if (sender) sender->Dispatch(n);
  if (!*alive) return;
  // The loops walk copies, since a handler may add or remove entries and a change to the list
  // being walked would invalidate its iterators.
  auto handlers = notify_handlers_;
  for (auto& h : handlers) {
    h(n);
    if (!*alive) return;
  }
  auto notifiers = notifiers_;
  for (INotifyUI* notifier : notifiers) {
    notifier->Notify(n);
    if (!*alive) return;
  }
}

// All controls share the window's timers, so each pair of control and id gets a window-wide id
// from next_timer_. Setting the same pair again finds its old id and restarts that timer instead
// of adding a second.
bool PaintManager::SetTimer(Control* control, UINT id, UINT elapse_ms) {
  if (!hwnd_ || !control) return false;
  UINT window_id = 0;
  for (auto& [wid, owner] : timers_)
    if (owner.first == control && owner.second == id) window_id = wid;
  if (!window_id) window_id = next_timer_++;
  timers_[window_id] = {control, id};
  return platform::SetTimer(hwnd_, window_id, elapse_ms) != 0;
}

// True means the pair was known. The map entry goes even when there is no window left to stop the
// timer on.
bool PaintManager::KillTimer(Control* control, UINT id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == control && it->second.second == id) {
      if (hwnd_) platform::KillTimer(hwnd_, it->first);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void PaintManager::KillTimers(Control* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.first == control) {
      if (hwnd_) platform::KillTimer(hwnd_, it->first);
      // erase returns the next entry, so the iterator advances by hand only when nothing was
      // erased.
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Has to run before a control is destroyed. pressed_, hot_, focus_ and the timer table hold bare
// pointers, and the next mouse, key or timer message would otherwise reach a dead control.
void PaintManager::ForgetControl(Control* control) {
  if (pressed_ == control) pressed_ = nullptr;
  if (hot_ == control) {
    hot_ = nullptr;
    HideToolTip();
  }
  if (focus_ == control) focus_ = nullptr;
  KillTimers(control);
}

// Only records where WM_KEYDOWN and WM_CHAR go; the system's focus window does not change.
void PaintManager::SetFocus(Control* control) { focus_ = control; }

void PaintManager::SetHot(Control* control) {
  // WM_MOUSEMOVE calls this on each move. Without the early return, moving within one control
  // would hide its tip and restart the delay again and again.
  if (control == hot_) return;
  Control* old = hot_;
  hot_ = control;
  if (hwnd_ && (HasHotLook(old) || HasHotLook(control))) InvalidateRect(hwnd_, nullptr, true);
  // Stops the old control's pending timer as well as its tip. It has to come before the SetTimer
  // below, which uses the same id and would otherwise be cancelled at once.
  HideToolTip();
  // Only a person sees tooltips: without a display there is nothing to show them on.
  if (hwnd_ && control && !control->GetToolTip().empty() && PresenterRunning())
    platform::SetTimer(hwnd_, kToolTipTimer, kToolTipDelayMs);
}

void PaintManager::HideToolTip() {
  if (hwnd_) platform::KillTimer(hwnd_, kToolTipTimer);
  // The member is cleared before the window is destroyed, so a nested call finds no tip. IsWindow
  // is asked because the tip is owned by this window and is destroyed ahead of it, which leaves a
  // stale handle here by the time WM_DESTROY arrives.
  HWND tip = tooltip_;
  tooltip_ = nullptr;
  if (tip && IsWindow(tip)) DestroyWindow(tip);
}

// The root gets the whole client area. Before the window or the tree exists there is nothing to
// place, so early calls are harmless.
void PaintManager::Layout() {
  if (!root_ || !hwnd_) return;
  RECT client;
  if (GetClientRect(hwnd_, &client)) root_->SetPos(client);
}

void PaintManager::NeedUpdate() {
  Layout();
  // Erasing, as Control::Invalidate: a control hidden or moved leaves no ghost behind.
  if (hwnd_) InvalidateRect(hwnd_, nullptr, true);
}

// WM_PAINT passes on what BeginPaint returned, which may be null; that case is caught here.
void PaintManager::Render(Bitmap32* surface) {
  if (root_ && surface && root_->IsVisible()) root_->Paint(surface);
}

// The text of each attribute is kept for GetWindowAttribute, and three are also parsed for the
// kit's own use: "400,300" for "size" becomes 400 by 300.
void PaintManager::SetWindowAttribute(const std::string& name, const std::string& value) {
  window_attributes_[name] = value;
  if (name == "size")
    init_size_ = ParseSize(value);
  else if (name == "caption")
    caption_ = ParseRectText(value);
  else if (name == "roundcorner")
    round_corner_ = ParseSize(value);
}

// The caption's left and right are margins from the client's sides, its top and bottom offsets
// from the client's top. With 0,0,40,30 in a client 400 wide, the band covers x 0 to 359 and y 0
// to 29. A band without height never matches.
bool PaintManager::InCaption(POINT pt) const {
  RECT client;
  if (!hwnd_ || !GetClientRect(hwnd_, &client) || caption_.bottom <= caption_.top) return false;
  return pt.x >= client.left + caption_.left && pt.x < client.right - caption_.right &&
         pt.y >= client.top + caption_.top && pt.y < client.top + caption_.bottom;
}

std::string PaintManager::GetWindowAttribute(const std::string& name) const {
  auto it = window_attributes_.find(name);
  return it == window_attributes_.end() ? std::string() : it->second;
}

// While default_font_ is negative, the next font added becomes the default even if it is not
// marked so. A font marked later replaces it.
void PaintManager::AddFont(int id, const Font& font, bool is_default) {
  fonts_[id] = font;
  if (is_default || default_font_ < 0) default_font_ = id;
}

// An unknown id falls back to the default font, and to a plain Font{} when there is none, so the
// caller always gets a usable value.
Font PaintManager::GetFont(int id) const {
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return it->second;
  it = fonts_.find(default_font_);
  return it != fonts_.end() ? it->second : Font{};
}

std::string PaintManager::GetDefaultAttributes(const std::string& tag) const {
  auto it = defaults_.find(tag);
  return it == defaults_.end() ? std::string() : it->second;
}

// True means the message is finished and `result` is its answer; false sends it on to
// DefWindowProc through Window::HandleMessage. Filters come before the kit's own handling, so they
// can hide a message from it.
bool PaintManager::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  auto alive = alive_;
  auto filters = filters_;
  for (IMessageFilterUI* filter : filters) {
    bool handled = false;
    LRESULT r = filter->MessageHandler(message, wparam, lparam, handled);
    // With true, Window::HandleMessage returns at once; with false it would read hwnd_ from an
    // object that may be gone.
    if (!*alive) return true;
    if (handled) {
      result = r;
      return true;
    }
  }
  // Only the mouse cases use this point; in other messages lParam means something else. The macros
  // keep the sign, as a captured pointer can lie left of or above the window.
  POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (message) {
    case kWindowInitMessage:
      if (!init_sent_ && root_) {
        // Set before sending, so a second posted message that arrives while the handler runs its
        // own loop does not send "windowinit" again.
        init_sent_ = true;
        SendNotify(root_.get(), "windowinit");
      }
      result = 0;
      return true;
    case WM_SIZE:
      Layout();
      return false;
    case WM_SYSCOMMAND:
      // A close from outside (a window manager's) goes the way of the window's own close
      // button, so the window ends as its program expects; without one, as WM_CLOSE.
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        // The first spelling whose control a person could click wins; a hidden or disabled one is
        // passed over for the next.
        for (const char* name : {"closebtn", "closeBtn", "closebutton"}) {
          Control* close = FindControl(name);
          if (close && close->IsClickable() && close->IsEnabled() && close->IsReallyVisible()) {
            close->Activate();
            result = 0;
            return true;
          }
        }
      }
      return false;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      Bitmap32* surface = BeginPaint(hwnd_, &ps);
      Render(surface);
      EndPaint(hwnd_, &ps);
      result = 0;
      return true;
    }
    case WM_LBUTTONDOWN: {
      HideToolTip();
      Control* c = FindControl(pt);
      while (c && !c->IsClickable()) c = c->GetParent();
      // The climb stops at the nearest clickable ancestor, so pressing a label inside a button
      // presses the button. If that ancestor is disabled, nothing is pressed, and no drag starts
      // either because c is not null.
      pressed_ = c && c->IsEnabled() ? c : nullptr;
      dragging_ = !c && InCaption(pt);
      if (dragging_) {
        RECT rect;
        GetWindowRect(hwnd_, &rect);
        drag_cursor_ = pt;  // where the press was (the cursor may have moved on since)
        ClientToScreen(hwnd_, &drag_cursor_);
        drag_origin_ = POINT{rect.left, rect.top};
      }
      // With the capture, moves and the release still arrive when the pointer leaves the window.
      if (pressed_ || dragging_) SetCapture(hwnd_);
      if (pressed_) pressed_->Track(pt);
      return false;
    }
    case WM_LBUTTONDBLCLK: {
      // A double click on a list item: "itemdblclick" from its list, wParam the item's index
      // (the second press of a double click comes as this message instead of WM_LBUTTONDOWN).
      Control* c = FindControl(pt);
      while (c && !dynamic_cast<ListItem*>(c)) c = c->GetParent();
      auto* list = c ? dynamic_cast<List*>(c->GetParent()) : nullptr;
      if (list && list->IsEnabled()) {
        const int index = list->GetItemIndex(c);
        // The selection changes before the notification, so a handler that asks the list sees the
        // item that was double-clicked.
        list->SelectItem(index);
        SendNotify(list, "itemdblclick", static_cast<WPARAM>(index));
      }
      return false;
    }
    case WM_LBUTTONUP: {
      dragging_ = false;
      ReleaseCapture();
      // The press is taken out of the member before Activate, whose handler may run a modal loop
      // or close the window; a later release must not fire the same press again.
      Control* c = pressed_;
      pressed_ = nullptr;
      // A click is a press and a release on the same control.
      if (c && c->IsReallyVisible() && c->IsEnabled() && c->GetPos().Contains(pt.x, pt.y))
        c->Activate();
      return false;
    }
    case WM_RBUTTONDOWN:
    case WM_DESTROY:
      HideToolTip();
      return false;
    case WM_MOUSELEAVE:
      SetHot(nullptr);
      return false;
    case WM_MOUSEMOVE:
      SetHot(FindControl(pt));
      if (pressed_ && (wparam & MK_LBUTTON)) pressed_->Track(pt);
      // A drag goes on only while the button is down and this window holds the capture. Otherwise
      // it ends on the next move, which covers a release the window never received.
      if (dragging_ && (wparam & MK_LBUTTON) && GetCapture() == hwnd_) {
        POINT cursor;
        GetCursorPos(&cursor);
        // Works in screen coordinates, since pt is relative to the very window being moved. With
        // the origin at 100,100, the press at 150,110 and the cursor now at 170,115, the window
        // goes to 120,105.
        SetWindowPos(hwnd_, nullptr, drag_origin_.x + cursor.x - drag_cursor_.x,
                     drag_origin_.y + cursor.y - drag_cursor_.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else {
        dragging_ = false;
      }
      return false;
    case WM_KEYDOWN: {
      auto* edit = dynamic_cast<Edit*>(focus_);
      if (!edit) {
        // A focused control that is no edit box is offered the key first; one it does not take
        // goes on to the default handling.
        if (!focus_ || !focus_->IsEnabled() || !focus_->OnKey(wparam)) return false;
        result = 0;
        return true;
      }
      if (wparam == VK_RETURN) {
        SendNotify(edit, "return");
        return true;
      }
      // Editing happens at the end of the text: Backspace takes off the last code point here, and
      // WM_CHAR appends.
      if (wparam == VK_BACK && !edit->IsReadOnly() && !edit->GetText().empty()) {
        std::string text = edit->GetText();
        PopLastUtf8(&text);
        edit->SetText(text);
        SendNotify(edit, "textchanged");
        return true;
      }
      return false;
    }
    case WM_CHAR: {
      auto* edit = dynamic_cast<Edit*>(focus_);
      // Enter and Backspace also arrive as the characters 0x0D and 0x08. Dropping control
      // characters here keeps them out of the text, as WM_KEYDOWN has dealt with them.
      if (!edit || edit->IsReadOnly() || wparam < 0x20 || wparam == 0x7F) return false;
      // wParam is taken as one whole code point and stored as UTF-8.
      edit->SetText(edit->GetText() + CodePointToUtf8(static_cast<char32_t>(wparam)));
      SendNotify(edit, "textchanged");
      return true;
    }
    case WM_TIMER: {
      if (wparam == kToolTipTimer) {
        // Tells the timer's two phases apart, and must be read before HideToolTip clears tooltip_.
        // Not shown means the hover delay is over; shown means the display time is.
        const bool shown = tooltip_ != nullptr;
        HideToolTip();  // a shown tip has had its time
        if (!shown && hot_ && hot_->IsReallyVisible() && !hot_->GetToolTip().empty()) {
          POINT cursor;
          GetCursorPos(&cursor);
          tooltip_ = ShowToolTipWindow(hot_->GetToolTip(), cursor, hwnd_);
          if (tooltip_) platform::SetTimer(hwnd_, kToolTipTimer, kToolTipShowMs);
        }
        result = 0;
        return true;
      }
      auto it = timers_.find(static_cast<UINT>(wparam));
      if (it == timers_.end()) return false;
      // The control gets the id it chose, not the window-wide one. Both values are copied out of
      // the entry for the call, so a handler may kill its own timer.
      SendNotify(it->second.first, "timer", it->second.second);
      result = 0;
      return true;
    }
    default:
      return false;
  }
}

// ---- Window ----

LRESULT Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* self;
  // This message carries the object that Create passed as its last argument. Storing it in the
  // user data lets later messages find their object.
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lparam);
    self = static_cast<Window*>(cs->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (self) self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Window*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProc(hwnd, message, wparam, lparam);
  // The last message of a window. The handle is detached on both sides before OnFinalMessage, so a
  // destructor run from there finds hwnd_ null and does not destroy the window again; only locals
  // are used afterwards.
  if (message == WM_NCDESTROY) {
    LRESULT r = self->HandleMessage(message, wparam, lparam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->OnFinalMessage(hwnd);  // may delete the object
    return r;
  }
  return self->HandleMessage(message, wparam, lparam);
}

Window::Window() : modal_result_(std::make_shared<int>(0)) {}

Window::~Window() {
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtr(hwnd_, GWLP_USERDATA, 0);  // the procedure must not reach a dead object
    DestroyWindow(hwnd_);
  }
}

std::unique_ptr<Control> Window::CreateControl(const std::string&) { return nullptr; }

// A window without a skin file still gets an empty container as its root. Null means failure, with
// the reason in `error`, and OnCreate then gives up the window.
std::unique_ptr<Control> Window::BuildRoot(std::string* error) {
  std::string file = GetSkinFile();
  if (file.empty()) return std::make_unique<Container>();
  std::string folder = GetSkinFolder();
  std::string path = folder.empty() ? file : folder + "/" + file;
  auto skin = manager_.GetSkin();
  if (!skin) {
    *error = "no skin source";
    return nullptr;
  }
  return DialogBuilder::Create(
      path, *skin, &manager_, [this](const std::string& tag) { return CreateControl(tag); }, error);
}

LRESULT Window::OnCreate() {
  // The kit draws all of the window, its caption band included, so the system's caption
  // goes, as WindowImplBase does: a window manager then puts no title bar or frame around
  // it. A form keeps it (its title shows in the window manager's title bar).
  if (!keeps_caption_) {
    const LONG_PTR style = GetWindowLongPtr(hwnd_, GWL_STYLE);
    if (style & WS_CAPTION) SetWindowLongPtr(hwnd_, GWL_STYLE, style & ~LONG_PTR{WS_CAPTION});
  }
  // The manager needs its window, skin and folder before BuildRoot, which takes the skin from it
  // and hands the manager to the builder.
  manager_.Init(hwnd_);
  manager_.SetSkin(GetSkinSource());
  manager_.SetResourceFolder(GetSkinFolder());
  std::string error;
  auto root = BuildRoot(&error);
  if (!root) {
    last_error_ = error;
    OutputDebugString("ui: cannot build the window " + GetWindowClassName() + ": " + error);
    // CreateWindowEx takes -1 from WM_CREATE as a refusal: it destroys the window and returns
    // null.
    return -1;
  }
  manager_.AttachDialog(std::move(root));
  manager_.AddNotifier(this);
  // Read only after BuildRoot, which had the manager to set attributes on; a form has set its size
  // in its constructor.
  SIZE size = manager_.GetInitSize();
  if (use_skin_size_ && size.cx > 0 && size.cy > 0)
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Lays the controls out at the final size before InitWindow, which can then rely on their
  // positions.
  manager_.NeedUpdate();
  InitWindow();
  return 0;
}

LRESULT Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) return OnCreate();
  // The exit code travels in WM_CLOSE's wParam: Close posts it, and ShowModal returns it once the
  // window is gone. A close from DefWindowProc's SC_CLOSE carries 0.
  if (message == WM_CLOSE) *modal_result_ = static_cast<int>(wparam);
  LRESULT result = 0;
  if (manager_.MessageHandler(message, wparam, lparam, result)) return result;
  return DefWindowProc(hwnd_, message, wparam, lparam);
}

HWND Window::Create(HWND parent, const std::string& title, DWORD style, DWORD ex_style, int x,
                    int y, int width, int height) {
  std::string class_name = GetWindowClassName();
  WNDCLASSEX wc;
  if (!GetClassInfoEx(class_name, &wc)) {
    wc.lpszClassName = class_name;
    wc.lpfnWndProc = WindowProc;
    RegisterClassEx(wc);
  }
  // Passing CW_USEDEFAULT as the width lets the skin's size apply in OnCreate; an explicit width
  // keeps the caller's size.
  use_skin_size_ = width == CW_USEDEFAULT;
  // On failure the object may be gone already (OnFinalMessage): touch nothing after this.
  return CreateWindowEx(ex_style, class_name, title, style, x, y, width, height, parent, 0, this);
}

void Window::ShowWindow(bool show, bool take_focus) {
  if (hwnd_)
    platform::ShowWindow(hwnd_, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void Window::CenterWindow() {
  if (hwnd_) platform::CenterWindow(hwnd_);
}

int Window::ShowModal() {
  HWND hwnd = hwnd_;
  if (!hwnd) return -1;
  auto result = modal_result_;  // outlives the object when OnFinalMessage deletes it
  HWND owner = GetParent(hwnd);
  // The owner takes no input while the dialog runs, and is enabled again after the loop if it
  // still exists.
  if (owner) EnableWindow(owner, false);
  platform::ShowWindow(hwnd, SW_SHOWNORMAL);
  MSG msg;
  // The loop ends when the window is destroyed, not when Close is called. It uses the local handle
  // because the object may be deleted during a dispatch.
  while (IsWindow(hwnd)) {
    int r = GetMessage(&msg);
    if (r <= 0) {
      if (r == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (owner && IsWindow(owner)) EnableWindow(owner, true);
  return *result;
}

// Posted, not sent, so a handler that closes its own window returns before the window is
// destroyed.
void Window::Close(int code) {
  if (hwnd_) PostMessage(hwnd_, WM_CLOSE, code, 0);
}

// Aims at the middle of the control: one at 10,20 to 110,60 is clicked at 60,40. A hidden control
// or a missing window gives false.
bool Window::Click(const std::string& control_name) {
  Control* c = manager_.FindControl(control_name);
  if (!hwnd_ || !c || !c->IsReallyVisible()) return false;
  RECT r = c->GetPos();
  return InjectClick(hwnd_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

bool Window::Render(Bitmap32* out) { return hwnd_ && RenderWindow(hwnd_, out); }

// ---- Form ----

Form::Form(std::string class_name, int width, int height)
    : class_name_(std::move(class_name)), pending_root_(std::make_unique<Container>()) {
  keeps_caption_ = true;
  // The bare pointer stays valid when ownership passes from pending_root_ to the manager, so
  // controls can be added before and after Create.
  root_ = pending_root_.get();
  manager_.SetWindowAttribute("size", std::to_string(width) + "," + std::to_string(height));
}

Container* Form::Root() { return root_; }

// The tree can be handed over once, so a second Create of the same form fails with this error.
std::unique_ptr<Control> Form::BuildRoot(std::string* error) {
  if (!pending_root_) {
    *error = "the form was created already";
    return nullptr;
  }
  return std::move(pending_root_);
}

// `pos` gives both the fixed size and the floating position. A null parent means the root, and the
// tree owns the control, so the returned pointer is only borrowed.
Control* Form::AddControl(std::unique_ptr<Control> control, const std::string& name,
                          const RECT& pos, Container* parent) {
  if (!control) return nullptr;
  control->SetName(name);
  control->SetFixedWidth(pos.width());
  control->SetFixedHeight(pos.height());
  control->SetFloatPos(pos);
  return (parent ? parent : root_)->Add(std::move(control));
}

// Needs a created window. Using an id again replaces its handler and interval.
bool Form::SetFormTimer(UINT id, UINT interval_ms, std::function<void()> handler) {
  if (!hwnd_ || !handler) return false;
  form_timers_[id] = std::move(handler);
  return platform::SetTimer(hwnd_, kFormTimerBase + id, interval_ms) != 0;
}

bool Form::KillFormTimer(UINT id) {
  if (!form_timers_.erase(id)) return false;
  return hwnd_ && platform::KillTimer(hwnd_, kFormTimerBase + id);
}

LRESULT Form::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // Form timers are looked up before the manager sees the message. An id in this range without a
  // handler goes on to the manager.
  if (message == WM_TIMER && static_cast<UINT>(wparam) >= kFormTimerBase) {
    auto it = form_timers_.find(static_cast<UINT>(wparam) - kFormTimerBase);
    if (it != form_timers_.end()) {
      auto handler = it->second;  // the handler may kill its own timer
      handler();
      return 0;
    }
  }
  return Window::HandleMessage(message, wparam, lparam);
}

}  // namespace ui
}  // namespace platform
