#include "platform/dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "message_box_internal.h"
#include "modal.h"
#include "platform/draw.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "stop_internal.h"

// The box a person answers: a window of the kit, shown for the core's MessageBox.
namespace platform {
namespace {

using internal::HasButton;
using internal::IDABORT;
using internal::IDCONTINUE;
using internal::IDIGNORE;
using internal::IDRETRY;
using internal::IDTRYAGAIN;
using internal::kButtonsMask;
using internal::MB_ABORTRETRYIGNORE;
using internal::MB_CANCELTRYCONTINUE;
using internal::MB_RETRYCANCEL;

// ---- The box a person answers ----------------------------------------------------------

constexpr unsigned kIconMask = 0xF0, kDefaultButtonMask = 0xF00;
constexpr int kMargin = 20, kIconSize = 32, kIconGap = 14, kMaxTextWidth = 380;
constexpr int kButtonWidth = 88, kButtonHeight = 28, kButtonGap = 8, kButtonBand = 48;
constexpr int kFrameRoom = 32;  // a window manager's frame around the box, all told,
constexpr int kTitleRoom = 24;  // of which its title bar above the box
// Virtual keys of the scrolling text.
constexpr WPARAM VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24;
constexpr Argb kFaceColor = 0xFFFFFFFFu, kBandColor = 0xFFF0F0F0u, kTextColor = 0xFF000000u;
constexpr Argb kButtonColor = 0xFFE1E1E1u, kButtonBorder = 0xFFADADADu, kFocusColor = 0xFF0078D7u;

struct ButtonSpec {
  int answer;
  const char* label;
};

// The buttons of each kind, in their Windows order, with the labels of a Chinese system.
std::vector<ButtonSpec> ButtonsOf(unsigned type) {
  switch (type & kButtonsMask) {
    case MB_OKCANCEL:
      return {{IDOK, "确定"}, {IDCANCEL, "取消"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "中止"}, {IDRETRY, "重试"}, {IDIGNORE, "忽略"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "是"}, {IDNO, "否"}, {IDCANCEL, "取消"}};
    case MB_YESNO:
      return {{IDYES, "是"}, {IDNO, "否"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "重试"}, {IDCANCEL, "取消"}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, "取消"}, {IDTRYAGAIN, "重试"}, {IDCONTINUE, "继续"}};
    default:
      return {{IDOK, "确定"}};
  }
}

// What Escape and the close button answer: Cancel where the box has one, OK on an OK-only
// box; 0 where the box offers no way out but its buttons (yes/no, abort/retry/ignore).
int EscapeAnswer(unsigned type) {
  if (HasButton(type, IDCANCEL)) return IDCANCEL;
  return (type & kButtonsMask) == MB_OK ? IDOK : 0;
}

// The box's icon: a disc in the kind's colour with its sign.
class BoxIcon : public ui::Control {
 public:
  explicit BoxIcon(unsigned icon) : icon_(icon) {}
  void Paint(Bitmap32* surface) override {
    Argb disc = 0xFF1E73BEu;  // information
    const char* sign = "i";
    if (icon_ == MB_ICONERROR) {
      disc = 0xFFD32F2Fu;
      sign = "✕";
    } else if (icon_ == MB_ICONWARNING) {
      disc = 0xFFF2A900u;
      sign = "!";
    } else if (icon_ == MB_ICONQUESTION) {
      sign = "?";
    }
    const double cx = (pos_.left + pos_.right) / 2.0, cy = (pos_.top + pos_.bottom) / 2.0;
    const double radius = std::min(pos_.width(), pos_.height()) / 2.0;
    for (int y = pos_.top; y < pos_.bottom; ++y) {
      for (int x = pos_.left; x < pos_.right; ++x) {
        const double coverage =
            std::clamp(radius - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
        if (coverage <= 0) continue;
        FillRect(surface, RECT{x, y, x + 1, y + 1},
                 (disc & 0x00FFFFFFu) | (static_cast<Argb>(coverage * 255) << 24));
      }
    }
    const Font font(20, true);
    DrawText(surface, static_cast<int>(cx) - MeasureText(sign, font) / 2,
             static_cast<int>(cy) - TextHeight(font) / 2, sign, font, 0xFFFFFFFFu);
  }

 private:
  unsigned icon_;
};

// The text, broken into lines by Pango at the box's text width. A text taller than the box
// can show scrolls inside it (wheel, arrows, Page Up/Down, Home/End) with a bar at its right.
class BoxText : public ui::Control {
 public:
  static constexpr int kBarWidth = 6;
  void SetFullHeight(int height) { full_height_ = height; }
  bool Scrolls() const { return full_height_ > pos_.height(); }
  // By `pixels` (negative: up); false when it was at that end already.
  bool ScrollBy(int pixels) {
    const int top = std::clamp(top_ + pixels, 0, std::max(0, full_height_ - pos_.height()));
    if (top == top_) return false;
    top_ = top;
    Invalidate();
    return true;
  }
  int top() const { return top_; }
  void Paint(Bitmap32* surface) override {
    if (!Scrolls()) {
      DrawWrappedText(surface, pos_.left, pos_.top, pos_.width(), text_, Font(kMessageBoxTextPx),
                      kTextColor);
      return;
    }
    // Only the shown slice is drawn, through a picture of its size: lines above and below
    // fall outside it.
    const int text_width = pos_.width() - 2 * kBarWidth;
    Bitmap32 slice(pos_.width(), pos_.height(), kFaceColor);
    DrawWrappedText(&slice, 0, -top_, text_width, text_, Font(kMessageBoxTextPx), kTextColor);
    const int track = pos_.height();
    const int thumb = std::max(16, track * pos_.height() / full_height_);
    const int thumb_top = (track - thumb) * top_ / std::max(1, full_height_ - pos_.height());
    FillRect(&slice, RECT{pos_.width() - kBarWidth, 0, pos_.width(), track}, 0xFFE8E8E8u);
    FillRect(&slice, RECT{pos_.width() - kBarWidth, thumb_top, pos_.width(), thumb_top + thumb},
             0xFFA0A0A0u);
    Blit(surface, pos_.left, pos_.top, slice, RECT{0, 0, slice.width(), slice.height()});
  }

 private:
  int full_height_ = 0;
  int top_ = 0;
};

// A push button that shows the keyboard focus with a ring, as the desktop's buttons do.
class BoxButton : public ui::Button {
 public:
  explicit BoxButton(int answer) : answer_(answer) {}
  int answer() const { return answer_; }
  void Paint(Bitmap32* surface) override {
    ui::Button::Paint(surface);
    if (manager_ && manager_->GetFocus() == this) {
      for (int i = 0; i < 2; ++i)
        DrawRectangle(surface, RECT{pos_.left + i, pos_.top + i, pos_.right - i, pos_.bottom - i},
                      kFocusColor);
    }
  }

 private:
  int answer_;
};

class MessageBoxWindow : public ui::Form {
 public:
  MessageBoxWindow(const std::string& text, unsigned type, int width, int height, int text_left,
                   SIZE text_size)
      : ui::Form("VantrelMessageBox", width, height), type_(type) {
    ui::Container* root = Root();
    root->SetAttribute("bkcolor", "#FFFFFFFF");
    const int body = height - kButtonBand;
    if (unsigned icon = type & kIconMask) {
      AddControl(std::make_unique<BoxIcon>(icon), "icon",
                 RECT{kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize});
    }
    const int text_top = std::max(kMargin, kMargin + (kIconSize - text_size.cy) / 2);
    // A text taller than the room the box has shows in a scrolling area of that room.
    const int room = std::max(TextHeight(Font(kMessageBoxTextPx)), body - kMargin - text_top);
    const int shown_height = std::min<int>(text_size.cy, room);
    const int shown_width = text_size.cx + (text_size.cy > room ? 2 * BoxText::kBarWidth : 0);
    text_ = static_cast<BoxText*>(
        AddControl(std::make_unique<BoxText>(), "text",
                   RECT{text_left, text_top, text_left + shown_width, text_top + shown_height}));
    text_->SetText(text);
    text_->SetFullHeight(text_size.cy);
    auto* band = Add<ui::Control>("buttons", RECT{0, body, width, height});
    band->SetAttribute("bkcolor", "#FFF0F0F0");
    const std::vector<ButtonSpec> specs = ButtonsOf(type);
    int x =
        width - kMargin - static_cast<int>(specs.size()) * (kButtonWidth + kButtonGap) + kButtonGap;
    const int y = body + (kButtonBand - kButtonHeight) / 2;
    for (const ButtonSpec& spec : specs) {
      auto* button = static_cast<BoxButton*>(
          AddControl(std::make_unique<BoxButton>(spec.answer), ButtonName(spec.answer),
                     RECT{x, y, x + kButtonWidth, y + kButtonHeight}));
      button->SetText(spec.label);
      button->SetAttribute("bkcolor", "#FFE1E1E1");
      button->SetAttribute("bordercolor", "#FFADADAD");
      button->SetAttribute("bordersize", "1");
      button->On("click", [this, answer = spec.answer](const ui::Notification&) { Close(answer); });
      buttons_.push_back(button);
      x += kButtonWidth + kButtonGap;
    }
    // MB_DEFBUTTON2/3/4 move the default (and the focus) off the first button.
    const size_t first = ((type & kDefaultButtonMask) >> 8);
    focused_ = first < buttons_.size() ? first : 0;
  }

  static std::string ButtonName(int answer) { return "button" + std::to_string(answer); }

  void InitWindow() override { Focus(focused_); }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_KEYDOWN && OnKey(wparam)) return 0;
    if (message == WM_MOUSEWHEEL && text_->Scrolls()) {
      const int notches = static_cast<int16_t>(HIWORD(wparam)) / 120;
      text_->ScrollBy(-notches * 3 * LineHeight());
      return 0;
    }
    // The window manager's close button (a bare WM_CLOSE) answers as Escape does, and does
    // nothing on a box that has no way out but its buttons.
    if (message == WM_CLOSE && wparam == 0) {
      const int answer = EscapeAnswer(type_);
      if (!answer) return 0;
      wparam = static_cast<WPARAM>(answer);
    }
    return ui::Form::HandleMessage(message, wparam, lparam);
  }

 private:
  void Focus(size_t index) {
    if (buttons_.empty()) return;
    focused_ = index % buttons_.size();
    manager().SetFocus(buttons_[focused_]);
    for (BoxButton* button : buttons_) button->Invalidate();
  }

  static int LineHeight() { return TextHeight(Font(kMessageBoxTextPx)); }

  bool OnKey(WPARAM key) {
    if (text_->Scrolls()) {
      const int page = std::max(LineHeight(), text_->GetPos().height() - LineHeight());
      switch (key) {
        case VK_UP:
          text_->ScrollBy(-LineHeight());
          return true;
        case VK_DOWN:
          text_->ScrollBy(LineHeight());
          return true;
        case VK_PRIOR:
          text_->ScrollBy(-page);
          return true;
        case VK_NEXT:
          text_->ScrollBy(page);
          return true;
        case VK_HOME:
          text_->ScrollBy(-text_->top());
          return true;
        case VK_END:
          text_->ScrollBy(1 << 28);
          return true;
        default:
          break;
      }
    }
    switch (key) {
      case VK_RETURN:
      case VK_SPACE:
        if (!buttons_.empty()) Close(buttons_[focused_]->answer());
        return true;
      case VK_ESCAPE:
        if (int answer = EscapeAnswer(type_)) Close(answer);
        return true;
      case VK_TAB:
      case VK_RIGHT:
        Focus(focused_ + 1);
        return true;
      case VK_LEFT:
        Focus(focused_ + buttons_.size() - 1);
        return true;
      case 'Y':
      case 'N':
        if (HasButton(type_, key == 'Y' ? IDYES : IDNO)) Close(key == 'Y' ? IDYES : IDNO);
        return true;
      default:
        return false;
    }
  }

  unsigned type_;
  BoxText* text_ = nullptr;
  std::vector<BoxButton*> buttons_;
  size_t focused_ = 0;
};

// Shows the box as a window of the kit and waits, dispatching this thread's messages, until
// a person answers. The box is a pop-up owned by the caller's window (shown above it as an
// X transient) and centred on it; the owner is disabled meanwhile (internal::ModalOwner).
int AskPerson(void* owner, const std::string& caption, const std::string& text, unsigned type) {
  const bool has_icon = (type & kIconMask) != 0;
  const int text_left = kMargin + (has_icon ? kIconSize + kIconGap : 0);
  const SIZE text_size =
      MeasureWrappedText(text.empty() ? " " : text, Font(kMessageBoxTextPx), kMaxTextWidth);
  const int buttons = static_cast<int>(ButtonsOf(type).size());
  const int width =
      std::max({text_left + text_size.cx + kMargin,
                2 * kMargin + buttons * (kButtonWidth + kButtonGap) - kButtonGap, 240});
  // No taller than the work area, a window manager's title bar included: a longer text
  // scrolls inside the box.
  const RECT work = GetWorkArea();
  const int height = std::min<int>(
      kMargin + std::max<int>(text_size.cy, has_icon ? kIconSize : 0) + kMargin + kButtonBand,
      std::max(kButtonBand + 3 * kMargin, work.height() - kFrameRoom));

  internal::ModalOwner modal(static_cast<HWND>(owner));
  RECT around;
  if (!modal.window() || !GetWindowRect(modal.window(), &around)) around = work;
  const int x = std::clamp<int>(around.left + (around.width() - width) / 2, work.left,
                                std::max<int>(work.left, work.right - width));
  // The window keeps its place under a window manager (static gravity), so its title bar
  // goes above it: room for that is kept at the top of the work area.
  const int y = std::clamp<int>(
      around.top + (around.height() - height) / 2, work.top + kTitleRoom,
      std::max<int>(work.top + kTitleRoom, work.bottom - height - (kFrameRoom - kTitleRoom)));
  // A box of nobody's stands above every window, the top-most ones (a writing pad) too, as
  // nothing else would bring it into view.
  const DWORD ex_style = (type & MB_TOPMOST) || !modal.window() ? WS_EX_TOPMOST : 0;
  MessageBoxWindow box(text, type, width, height, text_left, text_size);
  HWND hwnd = box.Create(modal.window(), caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, ex_style, x,
                         y, width, height);
  if (!hwnd) return internal::NoPersonAnswer(type);
  // With the display gone (its server ended, or the windows' connection refused) no one can
  // answer the box any more: it answers as a box does without a display. The program's stop
  // (a stop signal, on any thread) closes it too: the thread that waits here goes on to the
  // program's orderly end.
  int answer;
  {
    const internal::Unanswerable unanswerable(hwnd,
                                              static_cast<WPARAM>(internal::NoPersonAnswer(type)),
                                              static_cast<WPARAM>(internal::StopAnswer(type)));
    answer = box.ShowModal();
  }
  // A WM_QUIT ended the loop (it waits for the caller's loop): the box goes unanswered.
  if (IsWindow(hwnd)) {
    DestroyWindow(hwnd);
    answer = internal::NoPersonAnswer(type);
  }
  return answer ? answer : internal::NoPersonAnswer(type);
}

}  // namespace

bool PersonCanSee(std::string* why) { return internal::PersonCanAnswer(why); }

DisplayLostWatch::DisplayLostWatch(std::function<void()> on_unseen)
    : hook_(internal::AddDisplayLostHook([on_unseen](bool) { on_unseen(); })) {}

DisplayLostWatch::~DisplayLostWatch() { internal::RemoveDisplayLostHook(hook_); }

namespace {

// The core's MessageBox asks a person through this library while it is loaded, and every
// asker (internal::PersonCanAnswer) hears from it whether its windows lost the display.
struct AskerRegistration {
  AskerRegistration() {
    internal::SetDisplayLostQuery(&internal::DisplayLost);
    internal::SetPersonAsker(&AskPerson);
  }
  ~AskerRegistration() {
    internal::SetPersonAsker(nullptr);
    internal::SetDisplayLostQuery(nullptr);
  }
} g_asker_registration;

}  // namespace
}  // namespace platform
