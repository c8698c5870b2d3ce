// The selection: hit testing, dragging with clamping to the screen, the button bar's place
// and DimLayer's picture.
#include <algorithm>

#include "Grabframe.h"
#include "platform/presenter.h"
#include "platform/screen.h"

namespace grabframe {

using platform::Argb;
using platform::ArgbFromColorRef;
using platform::RECT;

// Holds the geometry of the selection and draws it. A mouse position goes through HitTestSelection
// to a part, the part is kept in ShotState as ShotAdjusting plus its bits, and DragSelection moves
// just those edges. Corners may be swapped during a drag; hit testing and bar placement order them
// in the Shot itself, while PaintDimLayer copes with either order.
const ShotButton* ShotButtonSet::Find(int id) const {
  for (const auto& b : buttons)
    if (b.id == id) return &b;
  return nullptr;
}

void OrderSelection(Shot& shot) {
  auto& r = shot.SelectionRect;
  int left = std::min(r.x1, r.x2), right = std::max(r.x1, r.x2);
  int top = std::min(r.y1, r.y2), bottom = std::max(r.y1, r.y2);
  r = {left, top, right, bottom};
}

// The part refers to the ordered corners, which is why they are written back before testing. The
// margin also reaches 5 pixels outside the selection.
int HitTestSelection(Shot& shot, int x, int y) {
  OrderSelection(shot);
  const auto& r = shot.SelectionRect;
  if (x < r.x1 - kGrabMargin || x > r.x2 + kGrabMargin || y < r.y1 - kGrabMargin ||
      y > r.y2 + kGrabMargin)
    return PartNone;
  // For x from 100 to 200 the left zone is 95 to 105 and the right one 195 to 205. For 100 to 104
  // the middle is 102, so left ends at 101 and right begins at 102.
  int mid_x = (r.x1 + r.x2) / 2, mid_y = (r.y1 + r.y2) / 2;
  int part = PartNone;
  // Zones stop at the middle of a narrow selection, so they never overlap.
  if (x <= std::min(mid_x - 1, r.x1 + kGrabMargin)) {
    part |= PartLeft;
  } else if (x >= std::max(mid_x, r.x2 - kGrabMargin)) {
    part |= PartRight;
  }
  if (y <= std::min(mid_y - 1, r.y1 + kGrabMargin)) {
    part |= PartTop;
  } else if (y >= std::max(mid_y, r.y2 - kGrabMargin)) {
    part |= PartBottom;
  }
  return part == PartNone ? PartMove : part;
}

namespace {

// The shift that brings both values into [0, limit]; moves keep their size this way.
int Correction(int a, int b, int limit) {
  if (a < 0 || b < 0) return -std::min(a, b);
  if (a > limit || b > limit) return limit - std::max(a, b);
  return 0;
}

}  // namespace

// ShotState must be ShotAdjusting plus a part. PartMove has all four bits, so both corners shift
// together.
void DragSelection(Shot& shot) {
  int part = shot.ShotState - ShotAdjusting;
  int dx = shot.cursorX - shot.anchorX, dy = shot.cursorY - shot.anchorY;
  auto& r = shot.SelectionRect;
  int left = (part & PartLeft) ? r.x1 + dx : r.x1;
  int right = (part & PartRight) ? r.x2 + dx : r.x2;
  int top = (part & PartTop) ? r.y1 + dy : r.y1;
  int bottom = (part & PartBottom) ? r.y2 + dy : r.y2;
  // Moving x from 10..110 by -30 gives -20..80; the shift of 20 makes it 0..100, still the same
  // width. When a single edge is grabbed, only that edge takes the shift.
  int sx = Correction(left, right, shot.screenWidth);
  int sy = Correction(top, bottom, shot.screenHeight);
  if (part & PartLeft) r.x1 = left + sx;
  if (part & PartRight) r.x2 = right + sx;
  if (part & PartTop) r.y1 = top + sy;
  if (part & PartBottom) r.y2 = bottom + sy;
  // The next call must see only the movement since this one, or earlier steps would be added
  // again.
  shot.anchorX = shot.cursorX;
  shot.anchorY = shot.cursorY;
}

void PlaceButtonBar(Shot& shot) {
  OrderSelection(shot);
  const auto& r = shot.SelectionRect;
  const int width = shot.buttonSet.barWidth, height = shot.buttonSet.buttonHeight;
  shot.barX = r.x2 - width;
  shot.barY = r.y2 + kBarGap;
  // With a screen height of 800, y2 at 799 and a bar 40 high, the bar would end at 844, so it goes
  // above: y1 of 700 puts it at 655. A y1 of 20 gives -25, and the next step moves it inside, to
  // 754.
  if (shot.screenHeight < r.y2 + kBarGap + height) shot.barY = r.y1 - height - kBarGap;
  if (shot.barY < 0) {  // no room above either: inside, at the bottom-right corner
    shot.barX = r.x2 - width - kBarGap;
    shot.barY = r.y2 - height - kBarGap;
  }
  // A bar wider than the space left of x2 starts at the screen's edge.
  if (shot.barX < 0) shot.barX = 0;
}

// Opposite corners share a diagonal cursor. PartNone and contradictory combinations get the arrow.
int CursorForPart(int part) {
  switch (part) {
    case PartLeft:
    case PartRight:
      return platform::IDC_SIZEWE;
    case PartTop:
    case PartBottom:
      return platform::IDC_SIZENS;
    case PartLeft | PartTop:
    case PartRight | PartBottom:
      return platform::IDC_SIZENWSE;
    case PartRight | PartTop:
    case PartLeft | PartBottom:
      return platform::IDC_SIZENESW;
    case PartMove:
      return platform::IDC_SIZEALL;
    default:
      return platform::IDC_ARROW;
  }
}

void PrepareDimLayer(Shot& shot) {
  // Emptied first, since an empty bitmap tells PaintDimLayer to use the solid colour.
  shot.DimmedScreen = platform::Bitmap32();
  if (platform::DwmIsCompositionEnabled()) return;
  // What a compositor would show: the dim colour at the layer's alpha over the screen layer.
  shot.DimmedScreen = shot.FrozenScreen;
  // The fill blends at alpha 225 of 255: a channel of 200 becomes (200 * 30 + 30 * 225) / 255 =
  // 50.
  platform::FillRect(&shot.DimmedScreen,
                     RECT{0, 0, shot.DimmedScreen.width(), shot.DimmedScreen.height()},
                     ArgbFromColorRef(kDimColour, kDimAlpha));
}

// Painted back to front: cover, hole, then handles, which would otherwise be cut by the hole.
void PaintDimLayer(const Shot& shot, platform::Bitmap32* surface) {
  const RECT whole{0, 0, surface->width(), surface->height()};
  platform::FillRect(surface, whole, ArgbFromColorRef(kDimColour));
  if (!shot.DimmedScreen.empty())
    platform::Blit(surface, 0, 0, shot.DimmedScreen,
                   RECT{0, 0, shot.DimmedScreen.width(), shot.DimmedScreen.height()});
  if (shot.ShotState == ShotIdle) return;
  const Argb pen = platform::MakeArgb(0xFF, 0, 0, 0), key = ArgbFromColorRef(kHoleKey);
  const auto& r = shot.SelectionRect;
  // As GDI's Rectangle: the corners in any order, right and bottom exclusive.
  platform::DrawRectangle(
      surface,
      RECT{std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2)},
      pen, key);
  const int mid_x = (r.x1 + r.x2) / 2, mid_y = (r.y1 + r.y2) / 2;
  // Four corners, then the four edge middles. A handle centred on 100 covers 95 to 104, as the
  // right side is exclusive.
  const int centres[8][2] = {{r.x1, r.y1},  {r.x1, r.y2},  {r.x2, r.y1},  {r.x2, r.y2},
                             {r.x1, mid_y}, {r.x2, mid_y}, {mid_x, r.y1}, {mid_x, r.y2}};
  for (const auto& c : centres)
    platform::DrawRectangle(
        surface,
        RECT{c[0] - kHandleHalf, c[1] - kHandleHalf, c[0] + kHandleHalf, c[1] + kHandleHalf}, pen,
        key);
}

}  // namespace grabframe
