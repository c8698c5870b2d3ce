// The combo box and the paint box of the window kit.
#include <algorithm>

#include "cairo_canvas.h"
#include "paint_clip.h"
#include "platform/ui.h"

namespace platform {
namespace ui {

int ComboBox::AddItem(const std::string& text) {
  items_.push_back(text);
  Invalidate();
  return static_cast<int>(items_.size()) - 1;
}

void ComboBox::Clear() {
  items_.clear();
  cur_sel_ = -1;
  text_.clear();
  Invalidate();
}

std::string ComboBox::GetItemText(int index) const {
  return index >= 0 && index < GetCount() ? items_[index] : std::string();
}

bool ComboBox::SelectItem(int index, bool notify) {
  if (index < -1 || index >= GetCount()) return false;
  cur_sel_ = index;
  text_ = GetItemText(index);
  Invalidate();
  if (notify && index >= 0 && manager_) manager_->SendNotify(this, "itemselect", index);
  return true;
}

void ComboBox::Activate() {
  if (!enabled_ || items_.empty()) return;
  SelectItem((cur_sel_ + 1) % GetCount(), true);
}

void ComboBox::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  DrawRectangle(surface, pos_, MakeArgb(0xFF, 122, 122, 122));
  RECT text_box = pos_;
  text_box.right -= pos_.height();
  PaintText(surface, text_box, text_, false);
  // The drop-down arrow.
  const int cx = pos_.right - pos_.height() / 2, cy = pos_.top + pos_.height() / 2;
  const Argb arrow = enabled_ ? MakeArgb(0xFF, 60, 60, 60) : MakeArgb(0xFF, 160, 160, 160);
  for (int row = 0; row < 4; ++row)
    FillRect(surface, RECT{cx - 4 + row, cy - 2 + row, cx + 5 - row, cy - 1 + row}, arrow);
}

namespace {

// The part of the window a paint box shows: its rectangle clipped to its parent's.
RECT ShownPart(const Control& box) {
  return box.GetParent() ? internal::RectIntersection(box.GetPos(), box.GetParent()->GetPos())
                         : box.GetPos();
}

}  // namespace

PaintBox::PaintBox() : Control("PaintBoxUI"), canvas_(std::make_unique<Canvas>(0, 0, 0)) {
  // A drawing changes the box's own pixels only: that part of the window is painted again
  // (a live camera picture would otherwise repaint the whole window each frame).
  canvas_->SetOnChange([this] {
    if (!manager_ || !manager_->GetPaintWindow()) return;
    const RECT shown = ShownPart(*this);
    InvalidateRect(manager_->GetPaintWindow(), &shown, false);
  });
}

void PaintBox::SetPos(const RECT& pos) {
  Control::SetPos(pos);
  canvas_->Resize(pos.width(), pos.height(), 0);
}

void PaintBox::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  const RECT visible = ShownPart(*this);
  if (internal::RectEmpty(visible)) return;
  canvas_->Lock();
  Blit(surface, visible.left, visible.top, canvas_->bitmap(),
       RECT{visible.left - pos_.left, visible.top - pos_.top, visible.right - pos_.left,
            visible.bottom - pos_.top},
       true);
  canvas_->Unlock();
}

}  // namespace ui
}  // namespace platform

namespace platform {
namespace internal {

bool PaintsOpaque(ui::Control& control, const RECT& area) {
  if (auto* box = dynamic_cast<ui::PaintBox*>(&control)) {
    const RECT pos = box->GetPos();
    if (!RectContains(ui::ShownPart(*box), area)) return false;
    Canvas& canvas = box->GetCanvas();
    canvas.Lock();
    const bool opaque =
        canvas.bitmap().width() == pos.width() && canvas.bitmap().height() == pos.height() &&
        AllOpaque(canvas.bitmap(), RECT{area.left - pos.left, area.top - pos.top,
                                        area.right - pos.left, area.bottom - pos.top});
    canvas.Unlock();
    return opaque;
  }
  // A container's own background goes first, under everything it holds.
  Argb background = 0;
  return dynamic_cast<ui::Container*>(&control) && RectContains(control.GetPos(), area) &&
         ParseColor(control.GetAttribute("bkcolor"), &background) && (background >> 24) == 0xFF;
}

}  // namespace internal
}  // namespace platform
