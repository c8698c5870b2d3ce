// The pen side of the writing window: mouse, touch-screen and touch-pad input become strokes,
// every point goes to the recognizer in the engine's writing space, and the ink is drawn and
// faded on the window.
#include <algorithm>
#include <cstdlib>

#include "LogAdditions.h"
#include "WriteFrameWnd.h"
#include "platform/clock.h"
#include "platform/presenter.h"

namespace quillpad {

using namespace platform;

namespace {

// The system fixed font's cell: a second press inside it counts as the same place.
constexpr int kFixedCharWidth = 8, kFixedCharHeight = 16, kFixedExternalLeading = 0;

// Double-click detection is process-wide, as the pad has one window.
POINT g_click_reference;
// 0 means that no press has been timed yet.
uint64_t g_click_clock = 0;

// These macros keep the sign, so positions left of or above the window, which a captured mouse can
// give, come out negative.
POINT PointOf(LPARAM lparam) { return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }

constexpr InkPoint5 kStrokeEnd{-1, -1, 0};

// The system fills an array of these and is told their size, so the order and types of the fields
// must stay as they are.
struct TOUCHINPUT {
  LONG x, y;
  void* hSource;
  unsigned long dwID, dwFlags, dwMask, dwTime;
  uintptr_t dwExtraInfo;
  unsigned long cxContact, cyContact;
};
constexpr unsigned long TOUCHEVENTF_MOVE = 0x1, TOUCHEVENTF_DOWN = 0x2, TOUCHEVENTF_UP = 0x4;

}  // namespace

// Without the label this is an empty rectangle, which ToEngine and the drawing code test for by
// its width and height.
RECT CWriteFrameWnd::PadRect() const {
  return m_pLabelUIWritingPad ? m_pLabelUIWritingPad->GetPos() : RECT{};
}

bool CWriteFrameWnd::Inside(POINT p) const { return PadRect().Contains(p.x, p.y); }

// Moves a point on or beyond an edge to one pen width inside it. With left 100 and a pen width of
// 3, x 95 becomes 103. Points already inside stay, even those nearer the edge than that.
POINT CWriteFrameWnd::Clamp(POINT p) const {
  const RECT r = PadRect();
  const int m = pen_width_;
  if (p.x <= r.left) p.x = r.left + m;
  if (p.x >= r.right) p.x = r.right - m;
  if (p.y <= r.top) p.y = r.top + m;
  if (p.y >= r.bottom) p.y = r.bottom - m;
  return p;
}

// Scales a window point to the engine's range, starting from 0. In a pad 400 wide and 200 high
// with ranges 1000 and 600, a point 100 from the left and 50 from the top gives x = 100 * 1000 /
// 400 = 250 and y = 600 - 150 * 600 / 200 = 150. Multiplying before dividing keeps the integer
// result from collapsing to 0.
bool CWriteFrameWnd::ToEngine(POINT p, InkPoint5* out) const {
  const RECT r = PadRect();
  const PadSensor sensor = HWEngine::Instance().sensor();
  const long x_range = sensor.xhi - sensor.xlo, y_range = sensor.yhi - sensor.ylo;
  // Nothing is converted while the pad or the engine's space has no extent.
  if (r.width() <= 0 || r.height() <= 0 || x_range <= 0 || y_range <= 0) return false;
  out->x = static_cast<int16_t>((p.x - r.left) * x_range / r.width());
  out->y = static_cast<int16_t>(y_range - (r.bottom - p.y) * y_range / r.height());
  out->flag = 1;
  return true;
}

void CWriteFrameWnd::StopInkTimers() {
  if (!m_pLabelUIWritingPad) return;
  manager_.KillTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK);
  manager_.KillTimer(m_pLabelUIWritingPad, TIMER_FADE);
}

void CWriteFrameWnd::DrawStroke(Bitmap32* bitmap, const std::vector<POINT>& points, Argb color,
                                POINT origin) const {
  for (size_t i = 1; i < points.size(); ++i)
    DrawLine(bitmap, points[i - 1].x + origin.x, points[i - 1].y + origin.y, points[i].x + origin.x,
             points[i].y + origin.y, color, pen_width_);
}

// Straight onto the window while the pen moves; ReleaseDC puts it on the display.
void CWriteFrameWnd::DrawSegment(POINT from, POINT to) {
  if (Bitmap32* dc = GetDC(hwnd_)) {
    DrawLine(dc, from.x, from.y, to.x, to.y, kInkColor, pen_width_);
    ReleaseDC(hwnd_, dc);
  }
}

// Draws on a copy, so canvas_ keeps the pad's picture without ink. Each call with a step above 0
// makes the strokes fainter for good; a step of 0 only redraws them.
void CWriteFrameWnd::DrawInk(Bitmap32* surface, int fade_step) {
  Bitmap32 copy = canvas_;
  for (InkStroke& stroke : strokes_) {
    // Held at 0, because a negative alpha would spoil the colour built by the shift below. A
    // stroke that has faded out stays in strokes_, so the list is not empty just because nothing
    // is visible.
    stroke.alpha = std::max(stroke.alpha - fade_step, 0);
    if (stroke.alpha > 0)
      DrawStroke(&copy, stroke.points,
                 (static_cast<Argb>(stroke.alpha) << 24) | (kInkColor & 0xFFFFFF), POINT{0, 0});
  }
  DrawStroke(&copy, current_stroke_, kInkColor, POINT{0, 0});
  const RECT r = PadRect();
  Blit(surface, r.left, r.top, copy, RECT{0, 0, copy.width(), copy.height()});
}

// Takes the pad's background once; while canvas_ is filled, further calls do nothing. OnPaint
// calls it between Render and DrawInk, because ink already on the surface would become part of the
// background.
void CWriteFrameWnd::CaptureCanvas() {
  if (!canvas_.empty()) return;
  const RECT r = PadRect();
  Bitmap32* surface = GetWindowSurface(hwnd_);
  if (!surface || r.width() <= 0 || r.height() <= 0) return;
  canvas_ = Bitmap32(r.width(), r.height());
  Blit(&canvas_, 0, 0, *surface, r);
}

void CWriteFrameWnd::FadeStrokes(int step) {
  CaptureCanvas();
  Bitmap32* dc = GetDC(hwnd_);
  if (canvas_.empty() || !dc) return;
  DrawInk(dc, step);
  ReleaseDC(hwnd_, dc);
}

// The toolkit's picture and the ink make one frame: the ink goes on before EndPaint shows it.
void CWriteFrameWnd::OnPaint() {
  if (first_paint_) {
    first_paint_ = false;
    manager_.NeedUpdate();
  }
  PAINTSTRUCT ps;
  Bitmap32* surface = BeginPaint(hwnd_, &ps);
  manager_.Render(surface);
  CaptureCanvas();
  // Single mode never fades, so every stroke is still opaque here.
  if (!canvas_.empty() && surface) DrawInk(surface, 0);
  EndPaint(hwnd_, &ps);
}

// Invalidates the label's parent and has the window painted at once instead of at the next idle
// moment.
void CWriteFrameWnd::Repaint() {
  if (m_pLabelUIWritingPad && m_pLabelUIWritingPad->GetParent())
    m_pLabelUIWritingPad->GetParent()->Invalidate();
  UpdateWindow(hwnd_);
}

// Turns touches into mouse messages, sent one by one, so the mouse handlers do the writing. Only
// downs and ups are passed on, and the answer is false in each case.
bool CWriteFrameWnd::OnTouch(WPARAM wparam, LPARAM lparam) {
  using GetInfoFn = bool (*)(HTOUCHINPUT, unsigned, void*, int);
  using CloseFn = bool (*)(HTOUCHINPUT);
  // Looked up at run time; without GetTouchInputInfo the message is left alone.
  auto get_info = reinterpret_cast<GetInfoFn>(GetUser32Proc("GetTouchInputInfo"));
  auto close = reinterpret_cast<CloseFn>(GetUser32Proc("CloseTouchInputHandle"));
  const unsigned count = LOWORD(wparam);
  if (!get_info || count == 0) return false;
  std::vector<TOUCHINPUT> inputs(count);
  auto handle = reinterpret_cast<HTOUCHINPUT>(lparam);
  if (get_info(handle, count, inputs.data(), sizeof(TOUCHINPUT))) {
    for (const TOUCHINPUT& in : inputs) {
      // Touch positions come in hundredths of a pixel on the screen: 12345 is pixel 123.
      POINT p{in.x / 100, in.y / 100};
      ScreenToClient(hwnd_, &p);
      if (in.dwFlags & TOUCHEVENTF_DOWN)
        SendMessage(hwnd_, WM_LBUTTONDOWN, 0, MAKELPARAM(p.x, p.y));
      else if ((in.dwFlags & TOUCHEVENTF_UP) && !(in.dwFlags & TOUCHEVENTF_MOVE))
        SendMessage(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    }
  }
  if (close) close(handle);
  return false;
}

bool CWriteFrameWnd::OnLButtonDown(WPARAM /*wparam*/, LPARAM lparam) {
  const POINT p = PointOf(lparam);
  // With the capture, moves and the release reach this window even outside it. OnMouseMove also
  // reads the capture as a sign that the button is down.
  SetCapture(hwnd_);
  if (mode_.load() == Single) {
    POINT screen = p;
    ClientToScreen(hwnd_, &screen);
    bool near = false;
    // A reference with a 0 in either coordinate counts as unset.
    if (g_click_reference.x != 0 && g_click_reference.y != 0) {
      near =
          std::abs(screen.x - g_click_reference.x) < kFixedCharWidth &&
          std::abs(screen.y - g_click_reference.y) < kFixedCharHeight + kFixedExternalLeading / 2;
    }
    if (!near) g_click_reference = screen;
    const uint64_t now = GetTickCount64();
    bool fast = false;
    // The clock restarts only when the limit has passed, not at each press. With a limit of 500,
    // presses at 1000, 1300 and 1600 are slow, fast and slow.
    if (g_click_clock == 0 || now - g_click_clock >= kDoubleClickMillis)
      g_click_clock = now;
    else
      fast = true;
    // Near and fast together make a double-click, and this press then starts no stroke.
    if (near && fast) {
      SendMessage(hwnd_, WM_LBUTTONDBLCLK, 0, lparam);
      return false;
    }
  }
  if (m_bIsWriting) return true;
  if (!Inside(p)) return false;
  HWEngine& engine = HWEngine::Instance();
  // New ink confirms the pending text: it is typed before the stroke starts. Finishing also
  // empties strokes_, so the block below begins a new writing.
  if (mode_.load() != Single && !ginkAnsStr_.empty() && engine.GetHWState() == kHWStatePending) {
    CommitResultFinish();
    if (mode_.load() == Overlap && m_pTabLayoutUIIdleOrCandidates)
      m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
  }
  UpdateWindow(hwnd_);
  StopInkTimers();
  const RECT r = PadRect();
  // Stroke points are relative to the pad, as canvas_ is, while m_prePoint keeps window
  // coordinates for DrawSegment.
  current_stroke_.push_back(POINT{p.x - r.left, p.y - r.top});
  m_prePoint = p;
  InkPoint5 ink;
  if (ToEngine(p, &ink)) engine.AddInkPoint(ink);
  // Later strokes of one writing skip this; in Single mode each stroke passes through it.
  if (strokes_.empty() || mode_.load() == Single) {
    engine.BeginWriting();
    if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("可在同一位置连续写多个字");
    UpdateWindow(hwnd_);
    CaptureCanvas();
  }
  m_bIsWriting = true;
  return true;
}

bool CWriteFrameWnd::OnMouseMove(WPARAM wparam, LPARAM lparam) {
  const POINT raw = PointOf(lparam);
  const POINT p = Clamp(raw);
  const HCURSOR cursor = mode_.load() == TouchPad ? IDC_ARROW : pen_cursor_;
  // A disabled window hears of moves through cursor requests, without the button state;
  // the capture held for a stroke says the button is down.
  if (!(wparam & MK_LBUTTON) && GetCapture() != hwnd_) {
    if (Inside(raw)) SetCursor(cursor);
    return false;
  }
  if (!m_bIsWriting) return false;
  // The point is already clamped, so a pen dragged outside goes on drawing along the edge.
  if (Inside(p)) {
    InkPoint5 ink;
    if (ToEngine(p, &ink)) HWEngine::Instance().AddInkPoint(ink);
    const RECT r = PadRect();
    current_stroke_.push_back(POINT{p.x - r.left, p.y - r.top});
    DrawSegment(m_prePoint, p);
    m_prePoint = p;
    SetCursor(cursor);
  }
  // Asks for the pointer's present place, not the message's clamped one; true tells the caller
  // that it has left the pad during a stroke.
  POINT now;
  GetCursorPos(&now);
  ScreenToClient(hwnd_, &now);
  return !Inside(now);
}

bool CWriteFrameWnd::OnLButtonUp(WPARAM /*wparam*/, LPARAM lparam) {
  QP_TRACE_PERF("CWriteFrameWnd::OnLButtonUp");
  // Comes before the check, because OnLButtonDown takes the capture even when no stroke begins.
  ReleaseCapture();
  if (!m_bIsWriting) return false;
  const POINT p = Clamp(PointOf(lparam));
  HWEngine& engine = HWEngine::Instance();
  if (Inside(p)) engine.AddInkPoint(kStrokeEnd);
  const RECT r = PadRect();
  current_stroke_.push_back(POINT{p.x - r.left, p.y - r.top});
  // Press and release give two points, so a click without movement leaves no stroke to draw.
  if (current_stroke_.size() >= 3) strokes_.push_back(InkStroke{current_stroke_, 255});
  current_stroke_.clear();
  if (engine.GetHrcPointNum() > 0) {
    if (m_pLabelUIWritingPad) manager_.KillTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK);
    // Single mode goes on at once. The other modes fade the ink and start two timers, which the
    // next press stops.
    if (mode_.load() == Single) {
      StartNewWriting();
    } else {
      FadeStrokes(kFadeStep);
      if (m_pLabelUIWritingPad) {
        manager_.SetTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK, 1000);
        manager_.SetTimer(m_pLabelUIWritingPad, TIMER_FADE, 150);
      }
    }
  } else {
    strokes_.clear();
    engine.SetWritingStarted(false);
    engine.SetSingleCharMode(false);
  }
  m_bIsWriting = false;
  return false;
}

// Accepts presses up to two pixels left of or above the pad, then types the pending text, if there
// is some.
void CWriteFrameWnd::OnLButtonDblClk(LPARAM lparam) {
  const POINT p = PointOf(lparam);
  RECT r = PadRect();
  r.left -= 2;
  r.top -= 2;
  if (!r.Contains(p.x, p.y)) return;
  CommitResultFinish();
  if (m_pTabLayoutUIIdleOrCandidates) m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
}

void CWriteFrameWnd::OnRButtonUp(LPARAM lparam) {
  if (strokes_.empty() || !Inside(PointOf(lparam))) return;
  // The engine and strokes_ each drop their last stroke, then the ink is redrawn without fading
  // before a new start.
  HWEngine::Instance().RemoveLastStroke();
  strokes_.pop_back();
  FadeStrokes(0);
  StartNewWriting();
}

// Steps diagonally down and right from the point until it meets one of the first four candidates,
// so a finger slightly above and left of a button still picks it. From (90,45), a button spanning
// x 100 to 200 and y 50 to 90 is met at (100,55).
int CWriteFrameWnd::CandidateAtPoint(POINT c) {
  const RECT pad = PadRect();
  // The walk ends where it leaves the pad.
  while (pad.Contains(c.x, c.y)) {
    for (int i = 0; i < 4 && i < static_cast<int>(candidate_buttons_.size()); ++i) {
      ui::Control* button = candidate_buttons_[i];
      if (button && button->GetPos().Contains(c.x, c.y)) return i;
    }
    ++c.x;
    ++c.y;
  }
  return -1;
}

// An index of -1 changes nothing, so callers release the old button first, which leaves
// hovered_candidate_ at -1.
void CWriteFrameWnd::PressCandidate(int index, POINT c) {
  if (index < 0 || index >= static_cast<int>(candidate_buttons_.size())) return;
  if (ui::Control* button = candidate_buttons_[index]) button->SetAttribute("pushed", "true");
  (void)c;
  hovered_candidate_ = index;
}

void CWriteFrameWnd::ReleaseCandidate() {
  if (hovered_candidate_ >= 0 && hovered_candidate_ < static_cast<int>(candidate_buttons_.size()))
    if (ui::Control* button = candidate_buttons_[hovered_candidate_])
      button->SetAttribute("pushed", "false");
  hovered_candidate_ = -1;
}

// Handles one finger report: bMove is non-zero while the finger is down and 0 when it lifts. With
// a result pending, a contact may be a tap on a candidate or the start of the next character;
// tap_pending_ holds that question open, and time and distance settle it in later reports.
void CWriteFrameWnd::OnAddTouchPadPosition(const PadPos& pos) {
  QP_TRACE_PERF("CWriteFrameWnd::OnAddTouchPadPosition");
  std::lock_guard<std::recursive_mutex> lock(touch_lock_);
  if (!IsWindowVisible(hwnd_)) return;
  const RECT r = PadRect();
  const PadSensor sensor = HWEngine::Instance().sensor();
  const long x_range = sensor.xhi - sensor.xlo, y_range = sensor.yhi - sensor.ylo;
  const long w = r.width(), h = r.height();
  if (x_range <= 0 || y_range <= 0 || w <= 0 || h <= 0) return;
  // Keeps the sensor's proportions by leaving bands above and below. For a pad 400 by 300 and
  // ranges 1000 and 500, the used height is 500 * 400 / 1000 = 200 and each margin 50. Sensor Y
  // counts upwards: 0 lies 50 above the pad's bottom, 500 lies 50 below its top.
  const long margin = (h - y_range * w / x_range) / 2;
  const POINT c{static_cast<LONG>(r.left + w * pos.X / x_range),
                static_cast<LONG>(r.bottom - margin - (h - 2 * margin) * pos.Y / y_range)};
  HWEngine& engine = HWEngine::Instance();
  const bool pending = engine.GetHWState() == kHWStatePending;
  if (pos.bMove != 0 && Inside(c)) {
    if (!m_bIsWriting) {
      // Place and time of the first contact are what the later reports are measured against.
      if (pending && !tap_pending_) {
        tap_pos_ = c;
        tap_tick_ = GetTickCount64();
        tap_pending_ = tap_window_ = true;
      }
      StopInkTimers();
      m_prePoint = c;
      current_stroke_.push_back(POINT{c.x - r.left, c.y - r.top});
      if (strokes_.empty()) {
        engine.BeginWriting();
        if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("可在同一位置连续写多个字");
        UpdateWindow(hwnd_);
        CaptureCanvas();
      }
    } else {
      if (tap_pending_ && pending) {
        // Time is tested first: once the finger has rested for kTapMillis, movement no longer
        // cancels the tap but slides over the candidates. Moving beyond kTapSlack earlier means
        // writing.
        if (GetTickCount64() - tap_tick_ >= kTapMillis) {
          tap_window_ = false;
        } else if (std::abs(c.x - tap_pos_.x) > kTapSlack ||
                   std::abs(c.y - tap_pos_.y) > kTapSlack) {
          tap_pending_ = false;
        }
      }
      if (engine.GetHWState() == kHWStatePending && !tap_pending_) {
        // The finger writes the next character: the first candidate goes first.
        CommitResult(CandidateText(0));
        CommitResultFinish();
        // Drops the points gathered while the contact could still be a tap; the drawn stroke
        // starts from this report.
        current_stroke_.clear();
        if (m_pTabLayoutUIClientArea) m_pTabLayoutUIClientArea->SelectItem(0);
        engine.BeginWriting();
        ReleaseCandidate();
      }
      if (tap_pending_ && !tap_window_) {
        const int under = CandidateAtPoint(c);
        // The pushed look changes only when the finger reaches another candidate or leaves them
        // all.
        if (under != hovered_candidate_) {
          ReleaseCandidate();
          PressCandidate(under, c);
        }
      }
      current_stroke_.push_back(POINT{c.x - r.left, c.y - r.top});
      // Nothing is drawn while the contact may be a tap, yet m_prePoint moves on, so the first
      // line does not jump back to the old place.
      if (!tap_pending_) DrawSegment(m_prePoint, c);
      m_prePoint = c;
      // The engine gets sensor units directly, without ToEngine, with Y turned to count downwards:
      // in a range of 500, 120 becomes 380.
      engine.AddInkPoint(
          InkPoint5{static_cast<int16_t>(pos.X), static_cast<int16_t>(y_range - pos.Y), 1});
    }
    m_bIsWriting = true;
    return;
  }
  if (pos.bMove == 0 && m_bIsWriting) {
    if (Inside(c)) {
      ReleaseCandidate();
      // Lifting while the tap is still open chooses a candidate, whether after a short touch or a
      // long slide.
      if (engine.GetHWState() == kHWStatePending && tap_pending_) {
        tap_pending_ = false;
        const int chosen = CandidateAtPoint(c);
        if (chosen >= 0) {  // a tap beside every candidate chooses none
          CommitResult(CandidateText(static_cast<size_t>(chosen)));
          CommitResultFinish();
        }
        if (m_pTabLayoutUIClientArea) m_pTabLayoutUIClientArea->SelectItem(0);
        if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("按ESC键退出触摸板手写");
        // The tap's points are discarded, so they never join strokes_.
        current_stroke_.clear();
        m_bIsWriting = false;
        return;
      }
      engine.AddInkPoint(kStrokeEnd);
    }
    current_stroke_.push_back(POINT{c.x - r.left, c.y - r.top});
    // Unlike the mouse release, this keeps even a very short touch as a stroke.
    strokes_.push_back(InkStroke{current_stroke_, 255});
    current_stroke_.clear();
    FadeStrokes(kFadeStep);
    if (m_pLabelUIWritingPad) {
      // The wait starts afresh with each finished stroke.
      manager_.KillTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK);
      manager_.SetTimer(m_pLabelUIWritingPad, TIMER_WAITING_MORE_INK, 1000);
      manager_.SetTimer(m_pLabelUIWritingPad, TIMER_FADE, 150);
    }
    m_bIsWriting = false;
  }
}

}  // namespace quillpad
