// Containers: children laid out along an axis, floating at their own positions, or one
// page at a time (TabLayout).
#include <algorithm>

#include "paint_clip.h"
#include "platform/ui.h"
#include "ui_internal.h"

namespace platform {
namespace ui {

using detail::ParseRect;

// ---- Containers ----

Control* Container::Add(std::unique_ptr<Control> child) {
  if (!child) return nullptr;
  Control* raw = child.get();
  // SetManager is virtual: a container added with children already inside passes the manager on to
  // its whole subtree.
  raw->SetManager(manager_, this);
  items_.push_back(std::move(child));
  if (manager_) manager_->NeedUpdate();
  return raw;
}

bool Container::Remove(Control* child) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](auto& c) { return c.get() == child; });
  if (it == items_.end()) return false;
  // The list owns its children, so this destroys the control and the caller's pointer is dead
  // afterwards.
  items_.erase(it);
  if (manager_) manager_->NeedUpdate();
  return true;
}

// An index out of range gives null, which List::Paint relies on when its selection is -1.
Control* Container::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

int Container::GetItemIndex(Control* child) const {
  for (int i = 0; i < GetCount(); ++i)
    if (items_[static_cast<size_t>(i)].get() == child) return i;
  return -1;
}

void Container::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "inset")
    inset_ = ParseRect(value);
  else if (name == "childpadding")
    child_padding_ = std::atoi(value.c_str());
  // The base runs for the container's own names as well: it keeps the raw string for GetAttribute
  // and warns about unknown names.
  Control::SetAttribute(name, value);
}

bool Container::KnowsAttribute(const std::string& name) const {
  return detail::OneOf(name, {"inset", "childpadding"}) || Control::KnowsAttribute(name);
}

RECT Container::Inner() const {
  return RECT{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
              pos_.bottom - inset_.bottom};
}

// Layout runs down the tree through this override: placing a child that is itself a container lays
// out that child's children in turn.
void Container::SetPos(const RECT& pos) {
  Control::SetPos(pos);
  LayoutChildren();
}

namespace {

// Turns a position relative to the parent into window coordinates; a fixed size of 0 means none.
// With the parent's left at 100, a float position from 10 to 60 gives 110 to 160, or 110 to 140
// when the fixed width is 30.
RECT FloatRect(const RECT& parent, const Control& c, const RECT& fp, int fw, int fh) {
  RECT r{parent.left + fp.left, parent.top + fp.top, parent.left + fp.right,
         parent.top + fp.bottom};
  if (fw) r.right = r.left + fw;
  if (fh) r.bottom = r.top + fh;
  (void)c;
  return r;
}

}  // namespace

// Does not line children up: each one that does not float starts at the inner top left corner and
// fills the inner area unless it has a fixed size, so they overlap. Floating ones are measured
// from the outer rectangle, without the inset.
void Container::LayoutChildren() {
  RECT inner = Inner();
  for (auto& c : items_) {
    if (c->IsFloat()) {
      c->SetPos(FloatRect(pos_, *c, c->GetFloatPos(), c->GetFixedWidth(), c->GetFixedHeight()));
      continue;
    }
    RECT r = inner;
    if (c->GetFixedWidth()) r.right = r.left + c->GetFixedWidth();
    if (c->GetFixedHeight()) r.bottom = r.top + c->GetFixedHeight();
    c->SetPos(r);
  }
}

void Container::SetManager(PaintManager* manager, Control* parent) {
  Control::SetManager(manager, parent);
  for (auto& c : items_) c->SetManager(manager, this);
}

// Searches backwards because later children are painted over earlier ones, so the topmost hit
// wins. A child's part outside this rectangle is never hit, as the container's own test comes
// first.
Control* Container::FindControlAt(POINT pt) {
  if (!visible_ || !pos_.Contains(pt.x, pt.y)) return nullptr;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (Control* found = (*it)->FindControlAt(pt)) return found;
  return this;
}

Control* Container::FindControlByName(const std::string& name) {
  if (name_ == name) return this;
  for (auto& c : items_)
    if (Control* found = c->FindControlByName(name)) return found;
  return nullptr;
}

// Visits the container before its children. The callback must not add or remove children, as that
// would invalidate the running loop.
void Container::ForEach(const std::function<void(Control*)>& fn) {
  fn(this);
  for (auto& c : items_) c->ForEach(fn);
}

void Container::Paint(Bitmap32* surface) {
  // Only the part the paint may change counts (the invalid part of the window). Children go
  // on in order, each over those before: under the last one that leaves all of that part
  // opaque nothing would show, so this background and the children before it are left out.
  const RECT area = surface ? internal::DrawableRect(*surface) : pos_;
  size_t first = 0;
  bool covered = false;
  // The decrement inside the test lets the unsigned index reach 0 without wrapping. An empty area
  // skips the search, so nothing counts as covered.
  for (size_t i = items_.size(); i-- > 0 && !internal::RectEmpty(area);) {
    if (items_[i]->IsVisible() && internal::PaintsOpaque(*items_[i], area)) {
      first = i;
      covered = true;
      break;
    }
  }
  // The flag is needed beside the index: 0 can mean that the first child covers everything or that
  // no child does.
  if (!covered) Control::Paint(surface);
  for (size_t i = first; i < items_.size(); ++i) {
    Control* c = items_[i].get();
    if (!c->IsVisible()) continue;
    // A control without children or text draws inside its own rectangle: one outside the
    // part has nothing to add there.
    const bool leaf = !dynamic_cast<Container*>(c) && c->GetText().empty();
    if (leaf && internal::RectEmpty(internal::RectIntersection(c->GetPos(), area))) continue;
    c->Paint(surface);
  }
}

namespace {

// Lays out the non-floating children along one axis: fixed sizes first, the rest shared.
void LayoutLine(std::vector<std::unique_ptr<Control>>& items, const RECT& pos, const RECT& inner,
                int child_padding, bool vertical) {
  // The first pass adds up what is already taken. A child without a fixed size along the axis
  // stretches, but its padding still counts as taken.
  int count = 0, fixed = 0, stretch = 0;
  for (auto& c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    ++count;
    int size = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    RECT pad = c->GetPadding();
    fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
    if (size)
      fixed += size;
    else
      ++stretch;
  }
  int length = vertical ? inner.height() : inner.width();
  // With a length of 300, one child fixed at 100, one stretching and a child padding of 10, 190 is
  // left. If the fixed sizes exceed the length, stretching children get 0.
  int rest = std::max(0, length - fixed - child_padding * std::max(0, count - 1));
  int each = stretch ? rest / stretch : 0, extra = stretch ? rest % stretch : 0;
  int cursor = vertical ? inner.top : inner.left;
  for (auto& c : items) {
    // Tested before visibility, so hidden floating children are placed too, while other hidden
    // ones keep their old rectangle and take no room.
    if (c->IsFloat()) {
      c->SetPos(FloatRect(pos, *c, c->GetFloatPos(), c->GetFixedWidth(), c->GetFixedHeight()));
      continue;
    }
    if (!c->IsVisible()) continue;
    RECT pad = c->GetPadding();
    int size = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    // The last stretching child takes the remainder, so no pixel is lost: 100 shared by three
    // gives 33, 33 and 34. This counts down the first pass's total, so both passes must pick the
    // same children.
    if (!size) size = each + (--stretch == 0 ? extra : 0);
    RECT r;
    if (vertical) {
      cursor += pad.top;
      int width = c->GetFixedWidth() ? c->GetFixedWidth() : inner.width() - pad.left - pad.right;
      r = RECT{inner.left + pad.left, cursor, inner.left + pad.left + width, cursor + size};
      cursor += size + pad.bottom + child_padding;
    } else {
      cursor += pad.left;
      int height =
          c->GetFixedHeight() ? c->GetFixedHeight() : inner.height() - pad.top - pad.bottom;
      r = RECT{cursor, inner.top + pad.top, cursor + size, inner.top + pad.top + height};
      cursor += size + pad.right + child_padding;
    }
    c->SetPos(r);
  }
}

}  // namespace

void VerticalLayout::LayoutChildren() { LayoutLine(items_, pos_, Inner(), child_padding_, true); }

void HorizontalLayout::LayoutChildren() {
  LayoutLine(items_, pos_, Inner(), child_padding_, false);
}

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  selected_ = index;
  for (int i = 0; i < GetCount(); ++i) items_[static_cast<size_t>(i)]->SetVisible(i == index);
  LayoutChildren();
  Invalidate();
  return true;
}

void TabLayout::SetAttribute(const std::string& name, const std::string& value) {
  // Only stored here, since the pages may not have been added yet; LayoutChildren applies it. An
  // index that matches no page hides them all.
  if (name == "selectedid") selected_ = std::atoi(value.c_str());
  Container::SetAttribute(name, value);
}

bool TabLayout::KnowsAttribute(const std::string& name) const {
  return name == "selectedid" || Container::KnowsAttribute(name);
}

// Enforces the one visible page on every layout, so a page shown by other means is hidden again.
// The base then places all pages over the same inner area.
void TabLayout::LayoutChildren() {
  for (int i = 0; i < GetCount(); ++i) {
    Control* c = items_[static_cast<size_t>(i)].get();
    if ((i == selected_) != c->IsVisible()) c->SetVisible(i == selected_);
  }
  Container::LayoutChildren();
}

}  // namespace ui
}  // namespace platform
