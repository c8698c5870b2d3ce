// The window kit's controls: what every control has, and the simple ones.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <utility>

#include "platform/debug.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "ui_internal.h"

namespace platform {
namespace ui {

using detail::PaintImage;
using detail::ParseBool;
using detail::ParseRect;

// ---- Control ----

namespace detail {

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* known : names)
    if (name == known) return true;
  return false;
}

}  // namespace detail

using detail::OneOf;

namespace {

// A skin or a caller naming what the kind does not read: said once per kind and name, as
// callers set attributes over and over.
void ReportUnknownAttribute(const std::string& kind, const std::string& name) {
  static std::mutex mu;
  static std::set<std::pair<std::string, std::string>> reported;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The insert fails for a pair already reported. The lock ends with this block, so the warning
    // is written without holding it.
    if (!reported.insert({kind, name}).second) return;
  }
  ReportWarning("ui: warning: " + kind + " does not know the attribute \"" + name +
                "\"; it changes nothing");
}

}  // namespace

Control::Control(std::string class_name) : class_name_(std::move(class_name)) {}

Control::~Control() {
  // A control must not outlive its manager while attached, because this call goes through the raw
  // pointer.
  if (manager_) manager_->ForgetControl(this);
}

void Control::SetText(const std::string& text) {
  text_ = text;
  Invalidate();
}

// SetVisible changes one control's own flag only, so a control inside a hidden panel is found
// hidden by walking up its parents.
bool Control::IsReallyVisible() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void Control::SetVisible(bool visible) {
  // An unchanged flag asks for no new layout; TabLayout sets the flag on every page at each
  // selection and counts on this.
  if (visible_ == visible) return;
  visible_ = visible;
  if (manager_) manager_->NeedUpdate();
}

void Control::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Invalidate();
}

void Control::SetFixedWidth(int width) {
  // Negative sizes become 0, which the layouts read as "no fixed size".
  fixed_width_ = std::max(0, width);
  if (manager_) manager_->NeedUpdate();
}

void Control::SetFixedHeight(int height) {
  fixed_height_ = std::max(0, height);
  if (manager_) manager_->NeedUpdate();
}

void Control::SetFloatPos(const RECT& pos) {
  float_ = true;
  float_pos_ = pos;
  if (manager_) manager_->NeedUpdate();
}

void Control::SetBkImage(const std::string& image) {
  bkimage_ = image;
  // Written here as well, so that GetAttribute agrees when the image is set directly and not
  // through SetAttribute.
  attributes_["bkimage"] = image;
  Invalidate();
}

void Control::SetAttribute(const std::string& name, const std::string& value) {
  // Every value is kept as text, even for names not handled below: the derived controls read many
  // of theirs, such as "hotimage" or "forecolor", back through GetAttribute when they paint.
  attributes_[name] = value;
  if (name == "name")
    name_ = value;
  else if (name == "text")
    SetText(value);
  else if (name == "tooltip")
    tooltip_ = value;
  else if (name == "visible")
    SetVisible(ParseBool(value));
  else if (name == "enabled")
    SetEnabled(ParseBool(value));
  else if (name == "width")
    SetFixedWidth(std::atoi(value.c_str()));
  else if (name == "height")
    SetFixedHeight(std::atoi(value.c_str()));
  else if (name == "pos") {
    RECT r = ParseRect(value);
    // A position makes the control float unless float was turned off earlier. The order of the two
    // does not matter, since a later "float" sets the flag itself.
    bool explicit_float = attributes_.count("float") && !ParseBool(attributes_["float"]);
    float_pos_ = r;
    if (!explicit_float) float_ = true;
    // The position's size wins over sizes given before it (by <Default>, for one).
    if (r.width() > 0) fixed_width_ = r.width();
    // A side without extent leaves the earlier size alone: a rectangle from 10,10 to 10,40 on a
    // control 80 wide keeps the width of 80 and sets the height to 30.
    if (r.height() > 0) fixed_height_ = r.height();
  } else if (name == "float")
    float_ = ParseBool(value);
  else if (name == "padding")
    padding_ = ParseRect(value);
  else if (name == "bkimage")
    SetBkImage(value);
  else if (name == "bkcolor")
    ParseColor(value, &bk_color_);
  else if (name == "textcolor")
    ParseColor(value, &text_color_);
  else if (name == "bordercolor")
    ParseColor(value, &border_color_);
  else if (name == "bordersize")
    border_size_ = std::atoi(value.c_str());
  else if (name == "font")
    font_ = std::atoi(value.c_str());
  // The virtual call asks the most derived class, so each class that reads a new attribute must
  // also list it in its KnowsAttribute, or setting it gives a warning.
  if (!KnowsAttribute(name)) ReportUnknownAttribute(class_name_, name);
  Invalidate();
}

bool Control::KnowsAttribute(const std::string& name) const {
  return OneOf(name,
               {"name", "text", "tooltip", "visible", "enabled", "width", "height", "pos", "float",
                "padding", "bkimage", "bkcolor", "textcolor", "bordercolor", "bordersize", "font"});
}

// Reads pairs of a name and a quoted value, in either kind of quote, and passes each to
// SetAttribute in order. The first malformed pair ends the reading; those before it stay applied.
// There is no escape, so a value cannot hold its own quote character.
void Control::ApplyAttributeList(const std::string& list) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n')) ++i;
    size_t eq = list.find('=', i);
    if (eq == std::string::npos || eq + 1 >= list.size()) return;
    std::string name = list.substr(i, eq - i);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    char quote = list[eq + 1];
    if (quote != '"' && quote != '\'') return;
    size_t end = list.find(quote, eq + 2);
    if (end == std::string::npos) return;
    // For width="80" the equals sign is at 5 and the closing quote at 9, so the value is the 2
    // characters from 7, and reading goes on at 10.
    SetAttribute(name, list.substr(eq + 2, end - eq - 2));
    i = end + 1;
  }
}

// An attribute never set and one set to an empty text give the same answer.
std::string Control::GetAttribute(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::string() : it->second;
}

// Stores the rectangle without asking for a repaint; Container overrides this to lay out its
// children as well.
void Control::SetPos(const RECT& pos) { pos_ = pos; }

void Control::SetManager(PaintManager* manager, Control* parent) {
  manager_ = manager;
  parent_ = parent;
}

Control* Control::FindControlAt(POINT pt) {
  return visible_ && pos_.Contains(pt.x, pt.y) ? this : nullptr;
}

Control* Control::FindControlByName(const std::string& name) {
  return name_ == name ? this : nullptr;
}

// Goes from back to front: colour, image, border. A colour of 0 means none is set.
void Control::Paint(Bitmap32* surface) {
  if (bk_color_) FillRect(surface, pos_, bk_color_);
  PaintImage(surface, pos_, bkimage_, manager_);
  if (border_size_ > 0 && border_color_) {
    // A thick border is a set of nested frames growing inwards: size 2 on 0 to 100 draws 0 to 100
    // and then 1 to 99.
    for (int i = 0; i < border_size_; ++i)
      DrawRectangle(surface, RECT{pos_.left + i, pos_.top + i, pos_.right - i, pos_.bottom - i},
                    border_color_);
  }
}

void Control::Invalidate() {
  // Erasing: the tree paints over the window's background, not over its last frame, so
  // what a control no longer shows (a focus ring, a hidden panel's text) goes with it.
  if (manager_ && manager_->GetPaintWindow())
    InvalidateRect(manager_->GetPaintWindow(), nullptr, true);
}

void Control::Activate() {
  if (manager_) manager_->SendNotify(this, "click");
}

bool Control::Dispatch(const Notification& n) const {
  auto it = handlers_.find(n.type);
  if (it == handlers_.end() || it->second.empty()) return false;
  // The loop runs over the copy, so a handler added during this call first runs at the next
  // notification.
  auto handlers = it->second;  // a handler may add handlers
  for (auto& h : handlers) h(n);
  return true;
}

// ---- Simple controls ----

// ---- Simple controls ----

bool Label::KnowsAttribute(const std::string& name) const {
  return OneOf(name, {"align", "showhtml"}) || Control::KnowsAttribute(name);
}

void Label::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  // Left aligned unless "align" is exactly "center"; Button does the reverse and centres unless it
  // is "left".
  PaintText(surface, TextArea(), text_, GetAttribute("align") == "center");
}

bool Button::KnowsAttribute(const std::string& name) const {
  // "pushedimage" is kept for the programs that read it back.
  return OneOf(name, {"hotbkcolor", "normalimage", "hotimage", "pushedimage", "disabledimage"}) ||
         Label::KnowsAttribute(name);
}

void Button::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  // A disabled button is never hot, so the hot colour and image need no further test of the
  // enabled state.
  const bool hot = enabled_ && manager_ && manager_->GetHot() == this;
  Argb hot_color = 0;
  if (hot && ParseColor(GetAttribute("hotbkcolor"), &hot_color)) FillRect(surface, pos_, hot_color);
  std::string state_image = GetAttribute("normalimage");
  if (hot && !GetAttribute("hotimage").empty()) state_image = GetAttribute("hotimage");
  // Comes last so that the disabled image wins; an empty hot or disabled image falls back to the
  // normal one.
  if (!enabled_ && !GetAttribute("disabledimage").empty())
    state_image = GetAttribute("disabledimage");
  PaintImage(surface, pos_, state_image, manager_);
  PaintText(surface, TextArea(), text_, GetAttribute("align") != "left");
}

// Keeps at most one option of a group selected by clearing the others before it notifies for
// itself. The early return and the test for a selected state end the recursion, as a cleared
// option does not walk the tree. Without a manager and a root, the other options are left as they
// are.
void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  attributes_["selected"] = selected ? "true" : "false";
  if (selected && !group_.empty() && manager_ && manager_->GetRoot()) {
    // Searches the whole tree from the root, so a group may span several containers.
    manager_->GetRoot()->ForEach([&](Control* c) {
      auto* other = dynamic_cast<Option*>(c);
      if (other && other != this && other->group_ == group_ && other->selected_)
        other->Selected(false, notify);
    });
  }
  Invalidate();
  if (notify && manager_) manager_->SendNotify(this, "selectchanged");
}

void Option::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "group") group_ = value;
  Button::SetAttribute(name, value);
  // Runs after the base has stored the raw text, so a change of state rewrites it as "true" or
  // "false". The group must be set before this for the other options to be cleared.
  if (name == "selected") Selected(ParseBool(value), false);
}

bool Option::KnowsAttribute(const std::string& name) const {
  return OneOf(name, {"group", "selected", "selectedimage"}) || Button::KnowsAttribute(name);
}

void Option::Activate() {
  Button::Activate();
  // Within a group, activating the selected option leaves it selected; without a group each
  // activation toggles it. The click notification has already gone out by then.
  Selected(group_.empty() ? !selected_ : true);
}

void Option::Paint(Bitmap32* surface) {
  Button::Paint(surface);
  std::string image = GetAttribute("selectedimage");
  if (selected_ && !image.empty())
    PaintImage(surface, pos_, image, manager_);
  else if (selected_)
    DrawRectangle(surface, pos_, MakeArgb(255, 0, 120, 215));
}

// Does not call the base, so activating an edit takes the focus and sends no "click".
void Edit::Activate() {
  if (manager_) manager_->SetFocus(this);
}

void Edit::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "readonly") read_only_ = ParseBool(value);
  Label::SetAttribute(name, value);
}

bool Edit::KnowsAttribute(const std::string& name) const {
  return OneOf(name, {"readonly", "password"}) || Label::KnowsAttribute(name);
}

void Edit::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  DrawRectangle(surface, pos_, MakeArgb(255, 128, 128, 128));
  // Masks only for the exact text "true", unlike "readonly", which goes through ParseBool. The
  // mask is made for painting only; text_ keeps the real content.
  std::string shown = GetAttribute("password") == "true" ? std::string(text_.size(), '*') : text_;
  PaintText(surface, pos_, shown, false);
}

void ListItem::Activate() {
  // Selects before notifying, so an "itemclick" handler already finds the new selection. An item
  // outside a List only notifies.
  if (auto* list = dynamic_cast<List*>(parent_)) list->SelectItem(list->GetItemIndex(this));
  if (manager_) manager_->SendNotify(this, "itemclick");
}

List::List() { class_name_ = "ListUI"; }

ListItem* List::AddItem(const std::string& text) {
  auto item = std::make_unique<ListItem>();
  item->SetText(text);
  // Without a fixed height the vertical layout would stretch the items to share the list's height.
  item->SetFixedHeight(20);
  return static_cast<ListItem*>(Add(std::move(item)));
}

// An index of -1 clears the selection and can notify like any other. Selecting the current item
// again succeeds without a repaint or notification.
bool List::SelectItem(int index, bool notify) {
  if (index < -1 || index >= GetCount()) return false;
  if (cur_sel_ == index) return true;
  cur_sel_ = index;
  Invalidate();
  if (notify && manager_) manager_->SendNotify(this, "itemselect", static_cast<WPARAM>(index));
  return true;
}

void List::Paint(Bitmap32* surface) {
  VerticalLayout::Paint(surface);
  // Painted after the children, so the highlight must stay translucent or it would hide the item's
  // text. With no selection the lookup gives null and nothing is drawn.
  if (Control* item = GetItemAt(cur_sel_))
    FillRect(surface, item->GetPos(), MakeArgb(60, 0, 120, 215));
}

void Progress::SetValue(int value) {
  // std::clamp needs an upper bound not below the lower one, which may not hold while min and max
  // are set one after the other. With min 50 and max 10 the value becomes 50.
  value_ = std::clamp(value, min_, std::max(min_, max_));
  Invalidate();
}

void Progress::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "min")
    min_ = std::atoi(value.c_str());
  else if (name == "max")
    max_ = std::atoi(value.c_str());
  Label::SetAttribute(name, value);
  // A new limit clamps the present value again: 80 becomes 50 when max is set to 50. A value set
  // before its limits is clamped to the old ones.
  if (name == "value" || name == "min" || name == "max")
    SetValue(name == "value" ? std::atoi(value.c_str()) : value_);
}

bool Progress::KnowsAttribute(const std::string& name) const {
  return OneOf(name, {"min", "max", "value", "forecolor"}) || Label::KnowsAttribute(name);
}

void Progress::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  Argb fore = MakeArgb(255, 0, 120, 215);
  ParseColor(GetAttribute("forecolor"), &fore);
  // At least 1, so that equal limits do not divide by zero below. A width of 200 with limits 0 and
  // 50 and a value of 10 fills 200 * 10 / 50 = 40 pixels; the product is taken in 64 bits so that
  // it cannot overflow.
  int span = std::max(1, max_ - min_);
  RECT done = pos_;
  done.right =
      pos_.left + static_cast<LONG>(static_cast<int64_t>(pos_.width()) * (value_ - min_) / span);
  FillRect(surface, done, fore);
  PaintText(surface, pos_, text_, true);
}

// Tags are matched exactly, and an unknown one gives null, which the caller must check for. Some
// tags share a class, such as Edit and RichEdit.
std::unique_ptr<Control> CreateBuiltinControl(const std::string& tag) {
  if (tag == "Control") return std::make_unique<Control>();
  if (tag == "Container") return std::make_unique<Container>();
  if (tag == "VerticalLayout") return std::make_unique<VerticalLayout>();
  if (tag == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (tag == "TabLayout") return std::make_unique<TabLayout>();
  if (tag == "Label") return std::make_unique<Label>();
  if (tag == "Text") return std::make_unique<Text>();
  if (tag == "Button") return std::make_unique<Button>();
  if (tag == "Option") return std::make_unique<Option>();
  if (tag == "Edit" || tag == "RichEdit") return std::make_unique<Edit>();
  if (tag == "List") return std::make_unique<List>();
  if (tag == "ListLabelElement" || tag == "ListTextElement") return std::make_unique<ListItem>();
  if (tag == "Progress") return std::make_unique<Progress>();
  return nullptr;
}

}  // namespace ui
}  // namespace platform
