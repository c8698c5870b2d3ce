// The combo box and the paint box of the window kit.
#include <algorithm>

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
  // GetItemText gives an empty string for -1, so selecting -1 also clears the shown text, and the
  // check below sends no notice for it.
  text_ = GetItemText(index);
  Invalidate();
  if (notify && index >= 0 && manager_) manager_->SendNotify(this, "itemselect", index);
  return true;
}

void ComboBox::Activate() {
  if (!enabled_ || items_.empty()) return;
  // Each activation moves on one item and wraps round: with three items, index 2 goes to (2 + 1) %
  // 3 = 0, and no selection (-1) goes to 0.
  SelectItem((cur_sel_ + 1) % GetCount(), true);
}

void ComboBox::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  DrawRectangle(surface, pos_, MakeArgb(0xFF, 122, 122, 122));
  RECT text_box = pos_;
  // A square as wide as the box is high stays free at the right for the arrow.
  text_box.right -= pos_.height();
  PaintText(surface, text_box, text_, false);
  // The drop-down arrow.
  const int cx = pos_.right - pos_.height() / 2, cy = pos_.top + pos_.height() / 2;
  const Argb arrow = enabled_ ? MakeArgb(0xFF, 60, 60, 60) : MakeArgb(0xFF, 160, 160, 160);
  // The rows narrow by one pixel on each side, giving widths of 9, 7, 5 and 3.
  for (int row = 0; row < 4; ++row)
    FillRect(surface, RECT{cx - 4 + row, cy - 2 + row, cx + 5 - row, cy - 1 + row}, arrow);
}

PaintBox::PaintBox() : Control("PaintBoxUI"), canvas_(std::make_unique<Canvas>(0, 0, 0)) {
  canvas_->SetOnChange([this] { Invalidate(); });
}

void PaintBox::SetPos(const RECT& pos) {
  Control::SetPos(pos);
  canvas_->Resize(pos.width(), pos.height(), 0);
}

void PaintBox::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  RECT visible = pos_;
  if (parent_) {
    const RECT outer = parent_->GetPos();
    // Cut to the parent's rectangle, so a box partly outside its parent does not draw over its
    // neighbours.
    visible = RECT{std::max(visible.left, outer.left), std::max(visible.top, outer.top),
                   std::min(visible.right, outer.right), std::min(visible.bottom, outer.bottom)};
  }
  if (visible.width() <= 0 || visible.height() <= 0) return;
  canvas_->Lock();
  // The source is the visible part in canvas coordinates: with the box at left 10 and the parent
  // at left 30, copying starts at canvas column 20.
  Blit(surface, visible.left, visible.top, canvas_->bitmap(),
       RECT{visible.left - pos_.left, visible.top - pos_.top, visible.right - pos_.left,
            visible.bottom - pos_.top},
       true);
  canvas_->Unlock();
}

}  // namespace ui
}  // namespace platform
