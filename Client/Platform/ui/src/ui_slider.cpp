// The kit's track bar and check box.
#include <algorithm>

#include "platform/ui.h"

namespace platform {
namespace ui {

namespace {
constexpr Argb kTrackColor = 0xFFB0B0B0u, kTrackFill = 0xFFE7EAEAu, kThumbColor = 0xFF0078D7u,
               kThumbDisabled = 0xFFA0A0A0u, kBoxBorder = 0xFF333333u, kTickColor = 0xFF0078D7u;
constexpr WPARAM kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24;
}  // namespace

// ---- CheckBox ----

CheckBox::CheckBox() { class_name_ = "CheckBoxUI"; }

void CheckBox::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  const int box = 14;
  // In a row 24 high the box of 14 starts 5 down.
  const int top = pos_.top + (pos_.height() - box) / 2;
  const RECT square{pos_.left + 2, top, pos_.left + 2 + box, top + box};
  DrawRectangle(surface, square, enabled_ ? kBoxBorder : kThumbDisabled, 0xFFFFFFFFu);
  if (IsSelected()) {
    const Argb tick = enabled_ ? kTickColor : kThumbDisabled;
    // Two strokes that meet at 6, 10 within the box form the tick.
    DrawLine(surface, square.left + 3, top + 7, square.left + 6, top + 10, tick, 2.0);
    DrawLine(surface, square.left + 6, top + 10, square.left + 11, top + 3, tick, 2.0);
  }
  PaintText(surface, RECT{square.right + 6, pos_.top, pos_.right, pos_.bottom}, text_, false);
}

// ---- Slider ----

void Slider::SetRange(int min, int max, int step) {
  min_ = min;
  // A maximum below the minimum leaves a range of one value, and a step of at least 1 keeps
  // SetValue from dividing by zero.
  max_ = std::max(min, max);
  step_ = std::max(1, step);
  // Fits the current value to the new range and step, without a "valuechanged" notice.
  SetValue(value_);
}

// Clamps, then rounds to the nearest step counted from min_. With 0 to 11 and step 3, 11 rounds to
// 12, which is past the end, and drops back to 9; a maximum off the step grid is thus not reached.
// The sums use long long so that wide ranges don't overflow.
void Slider::SetValue(int value) {
  const long long clamped = std::clamp<long long>(value, min_, max_);
  long long snapped = min_ + (clamped - min_ + step_ / 2) / step_ * step_;
  if (snapped > max_) snapped -= step_;
  const int v = static_cast<int>(std::max<long long>(snapped, min_));
  if (v == value_) return;
  value_ = v;
  Invalidate();
}

// The path for user input: it notifies, while SetValue called from code stays silent. Values are
// compared after snapping, so a drag within one step sends nothing.
void Slider::Change(int value) {
  const int before = value_;
  SetValue(value);
  if (value_ != before && manager_)
    manager_->SendNotify(this, "valuechanged", static_cast<WPARAM>(value_));
}

// Centre of the thumb for a value. On a track from 5 to 105 with range 0 to 50, value 25 lands at
// 55. An empty range or track gives the left end and avoids a division by zero.
int Slider::XOf(int value) const {
  const int left = pos_.left + kThumbWidth / 2, right = pos_.right - kThumbWidth / 2;
  if (max_ <= min_ || right <= left) return left;
  return left + static_cast<int>(static_cast<long long>(value - min_) * (right - left) /
                                 (static_cast<long long>(max_) - min_));
}

// The reverse of XOf, rounded to the nearest value: on that same track x 56 gives (51 * 50 + 50) /
// 100 = 26, which Change then snaps to a step. Points beyond the track count as its ends.
void Slider::Track(POINT pt) {
  if (!enabled_) return;
  if (manager_) manager_->SetFocus(this);
  const int left = pos_.left + kThumbWidth / 2, right = pos_.right - kThumbWidth / 2;
  if (right <= left) return;
  const int x = std::clamp<int>(pt.x, left, right);
  Change(static_cast<int>(
      min_ + (static_cast<long long>(x - left) * (static_cast<long long>(max_) - min_) +
              (right - left) / 2) /
                 (right - left)));
}

bool Slider::OnKey(WPARAM key) {
  // A page is a tenth of the range but at least one step: 20 for 0 to 200 with step 5, and 5 for 0
  // to 20.
  const long long page = std::max<long long>(step_, (static_cast<long long>(max_) - min_) / 10);
  switch (key) {
    case VK_LEFT:
    case VK_DOWN:
      Change(value_ - step_);
      // A handled key returns true even when the value is already at its end.
      return true;
    case VK_RIGHT:
    case VK_UP:
      Change(value_ + step_);
      return true;
    case kPageUp:
      Change(static_cast<int>(std::min<long long>(max_, value_ + page)));
      return true;
    case kPageDown:
      Change(static_cast<int>(std::max<long long>(min_, value_ - page)));
      return true;
    case kHome:
      Change(min_);
      return true;
    case kEnd:
      Change(max_);
      return true;
    default:
      return false;
  }
}

void Slider::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  const int mid = (pos_.top + pos_.bottom) / 2;
  DrawRectangle(surface,
                RECT{pos_.left + kThumbWidth / 2, mid - 2, pos_.right - kThumbWidth / 2, mid + 2},
                kTrackColor, kTrackFill);
  const int x = XOf(value_);
  const RECT thumb{x - kThumbWidth / 2, pos_.top + 2, x + kThumbWidth / 2, pos_.bottom - 2};
  FillRect(surface, thumb, enabled_ ? kThumbColor : kThumbDisabled);
  if (manager_ && manager_->GetFocus() == this)
    DrawRectangle(surface, RECT{pos_.left, pos_.top, pos_.right, pos_.bottom}, 0x800078D7u);
}

}  // namespace ui
}  // namespace platform
