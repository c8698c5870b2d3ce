// The window kit's controls, their layout and painting, skin sources and the XML builder.
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <tinyxml.h>

#include "platform/image.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/zip_archive.h"
#include "platform/ui.h"

#include "paint_clip.h"

namespace platform {
namespace ui {
namespace {

// Gives one spelling to each skin name, which serves both for lookup and as the image cache key:
// ".\images\a.png" and "/images/a.png" both become "images/a.png".
std::string NormalizeName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  return name;
}

// An empty field or one without digits counts as 0, so "1,,3" gives 1, 0, 3. Empty text gives an
// empty vector, which callers must allow for.
std::vector<int> ParseInts(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) values.push_back(std::atoi(part.c_str()));
  return values;
}

RECT ParseRect(const std::string& text) {
  auto v = ParseInts(text);
  // Missing numbers become 0 and extra ones are dropped: "5,6" gives {5, 6, 0, 0}.
  v.resize(4, 0);
  return RECT{v[0], v[1], v[2], v[3]};
}

bool ParseBool(const std::string& text) { return text == "true" || text == "1"; }

// "file='a.png' dest='0,0,60,60'" or a bare file name.
struct ImageSpec {
  std::string file;
  bool has_dest = false;
  RECT dest;
};

// Skins write "key='v'" and "key = 'v'" alike.
std::string QuotedValue(const std::string& spec, const std::string& key) {
  size_t start = std::string::npos;
  // A hit counts only if "=" follows it, after optional blanks; otherwise the search goes on. For
  // "dest" in "file='dest.png' dest='0,0,9,9'", the first hit is followed by "." and passed over,
  // and the second is taken.
  for (size_t at = spec.find(key); at != std::string::npos; at = spec.find(key, at + 1)) {
    size_t next = at + key.size();
    while (next < spec.size() && spec[next] == ' ') ++next;
    if (next < spec.size() && spec[next] == '=') {
      start = next + 1;
      break;
    }
  }
  if (start == std::string::npos) return "";
  while (start < spec.size() && spec[start] == ' ') ++start;
  if (start >= spec.size() || (spec[start] != '\'' && spec[start] != '"')) return "";
  size_t end = spec.find(spec[start], start + 1);
  // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
  // Without a closing quote the rest of the text is the value.
  return spec.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

ImageSpec ParseImage(const std::string& spec) {
  ImageSpec image;
  // Without a quoted "file" value the whole text is taken as the file name, and has_dest stays
  // false so that the picture fills the control.
  if (QuotedValue(spec, "file").empty()) {
    image.file = spec;
    return image;
  }
  image.file = QuotedValue(spec, "file");
  std::string dest = QuotedValue(spec, "dest");
  if (!dest.empty()) {
    image.has_dest = true;
    image.dest = ParseRect(dest);
  }
  return image;
}

void PaintImage(Bitmap32* surface, const RECT& pos, const std::string& spec, const PaintManager* manager) {
  if (spec.empty() || !manager) return;
  ImageSpec image = ParseImage(spec);
  Bitmap32 picture;
  if (!manager->LoadImage(image.file, &picture)) return;
  RECT target = pos;
  // "dest" is relative to the control's top left corner: a control at left 100 with dest
  // "10,0,60,60" gets its picture from x 110 to 160. The picture is scaled to the target in either
  // case.
  if (image.has_dest)
    target = RECT{pos.left + image.dest.left, pos.top + image.dest.top, pos.left + image.dest.right,
                  pos.top + image.dest.bottom};
  StretchBlit(surface, target, picture, StretchFilter::kSmooth);
}

class FolderSource : public SkinSource {
 public:
  explicit FolderSource(std::string folder) : folder_(std::move(folder)) {}
  bool Read(const std::string& name, std::string* bytes) const override {
    std::ifstream in(JoinPath(folder_, NormalizeName(name)), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }

 private:
  std::string folder_;
};

class ZipSource : public SkinSource {
 public:
  explicit ZipSource(zip_t* archive) : archive_(archive) {}
  // The source owns the archive handle. It only reads, so the archive is closed by discarding,
  // which writes nothing back to the file.
  ~ZipSource() override { zip_discard(archive_); }
  bool Read(const std::string& name, std::string* bytes) const override {
    std::lock_guard<std::mutex> lock(mu_);  // one archive handle is not thread-safe
    std::string entry = NormalizeName(name);
    zip_int64_t index = zip_name_locate(archive_, entry.c_str(), 0);
    // The exact spelling is tried first, so an entry that differs only in case is used just when
    // no exact one exists.
    if (index < 0) index = zip_name_locate(archive_, entry.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return false;
    zip_stat_t st;
    // The size must be known and at most 256 MiB (256 << 20 bytes) before the buffer below is
    // sized from it, so a huge entry fails here instead of claiming the memory.
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE) || st.size > (256u << 20))
      return false;
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) return false;
    bytes->resize(st.size);
    // An empty entry is a success with no bytes and needs no read call. For the others a short
    // read or a read error (-1) differs from the stated size and makes the method return false.
    zip_int64_t got = st.size ? zip_fread(file, bytes->data(), st.size) : 0;
    zip_fclose(file);
    return got == static_cast<zip_int64_t>(st.size);
  }

 private:
  mutable std::mutex mu_;
  zip_t* archive_;
};

std::mutex g_default_mu;
std::shared_ptr<SkinSource> g_default_skin;
std::string g_resource_path;

}  // namespace

std::shared_ptr<SkinSource> SkinSource::FromFolder(const std::string& folder) {
  return std::make_shared<FolderSource>(folder);
}

std::shared_ptr<SkinSource> SkinSource::FromZip(const std::string& zip_path, std::string* error) {
  int code = 0;
  zip_t* archive = OpenZipArchive(zip_path, &code);
  if (!archive) {
    // The error text is optional: callers may pass null and learn of the failure from the null
    // result alone.
    if (error) {
      zip_error_t err;
      zip_error_init_with_code(&err, code);
      *error = "cannot open " + zip_path + ": " + zip_error_strerror(&err);
      zip_error_fini(&err);
    }
    return nullptr;
  }
  return std::make_shared<ZipSource>(archive);
}

// Pictures are cached under their normalized name. The lock is not held while reading and
// decoding, so two threads may decode the same picture at once; the later one just replaces the
// entry. A failure is not cached, so the next call tries again.
bool SkinSource::LoadImage(const std::string& name, Bitmap32* out) const {
  std::string key = NormalizeName(name);
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      *out = it->second;
      return true;
    }
  }
  std::string bytes;
  if (!Read(key, &bytes)) return false;
  Bitmap32 picture;
  if (!DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture)) return false;
  std::lock_guard<std::mutex> lock(cache_mu_);
  cache_[key] = picture;
  *out = std::move(picture);
  return true;
}

void SetResourcePath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_default_mu);
  g_resource_path = folder;
  g_default_skin = SkinSource::FromFolder(folder);
}

bool SetResourceZip(const std::string& zip_path, std::string* error) {
  std::lock_guard<std::mutex> lock(g_default_mu);
  // A relative archive name is taken from the resource folder, as the kit always did.
  std::string path = g_resource_path.empty() ? zip_path : JoinPath(g_resource_path, zip_path);
  // The new archive is opened before the default is replaced, so on failure the former skin stays
  // in use.
  auto skin = SkinSource::FromZip(path, error);
  if (!skin) return false;
  g_default_skin = skin;
  return true;
}

std::shared_ptr<SkinSource> DefaultSkin() {
  std::lock_guard<std::mutex> lock(g_default_mu);
  // Without an earlier SetResourcePath or SetResourceZip the program's own folder becomes the
  // skin, created on first use. The caller shares ownership, so the source it holds outlives a
  // later change of the default.
  if (!g_default_skin) g_default_skin = SkinSource::FromFolder(ExeDir());
  return g_default_skin;
}

// ---- Control ----

Control::Control(std::string class_name) : class_name_(std::move(class_name)) {}

Control::~Control() {
  if (manager_) manager_->ForgetControl(this);
}

void Control::SetText(const std::string& text) {
  text_ = text;
  Invalidate();
}

bool Control::IsReallyVisible() const {
  // A control counts as visible here only if it and all its ancestors are; the visible_ flag alone
  // says nothing of a hidden parent.
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void Control::SetVisible(bool visible) {
  // Setting the same state again asks for no new layout. TabLayout relies on this kind of check,
  // as it sets visibility from within its own layout.
  if (visible_ == visible) return;
  visible_ = visible;
  if (manager_) manager_->NeedUpdate();
}

void Control::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Invalidate();
}

void Control::SetFixedWidth(int width) {
  // Zero stands for "no fixed size": the layouts then stretch the control to the room available.
  // Negative values are treated the same way.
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
  attributes_["bkimage"] = image;
  Invalidate();
}

void Control::SetAttribute(const std::string& name, const std::string& value) {
  // The raw text is kept for each name, known or not. Attributes without a field of their own,
  // such as "align", "hotimage" or "showhtml", are looked up from here when painting.
  attributes_[name] = value;
  if (name == "name") name_ = value;
  else if (name == "text") SetText(value);
  else if (name == "tooltip") tooltip_ = value;
  else if (name == "visible") SetVisible(ParseBool(value));
  else if (name == "enabled") SetEnabled(ParseBool(value));
  else if (name == "width") SetFixedWidth(std::atoi(value.c_str()));
  else if (name == "height") SetFixedHeight(std::atoi(value.c_str()));
  else if (name == "pos") {
    RECT r = ParseRect(value);
    // A position makes the control float unless "float" was set to false before it. In that case
    // the rectangle still gives the fixed size, while the parent's layout decides the place.
    bool explicit_float = attributes_.count("float") && !ParseBool(attributes_["float"]);
    float_pos_ = r;
    if (!explicit_float) float_ = true;
    // The position's size wins over sizes given before it (by <Default>, for one).
    if (r.width() > 0) fixed_width_ = r.width();
    if (r.height() > 0) fixed_height_ = r.height();
  } else if (name == "float") float_ = ParseBool(value);
  else if (name == "padding") padding_ = ParseRect(value);
  else if (name == "bkimage") SetBkImage(value);
  else if (name == "bkcolor") ParseColor(value, &bk_color_);
  else if (name == "textcolor") ParseColor(value, &text_color_);
  else if (name == "bordercolor") ParseColor(value, &border_color_);
  else if (name == "bordersize") border_size_ = std::atoi(value.c_str());
  else if (name == "font") font_ = std::atoi(value.c_str());
  Invalidate();
}

// Reads name="value" pairs, in single or double quotes, and applies each at once through the
// virtual SetAttribute. It stops at the first malformed pair, with those before it already
// applied. Blanks may stand before "=", but the quote must follow it directly.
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
    SetAttribute(name, list.substr(eq + 2, end - eq - 2));
    i = end + 1;
  }
}

std::string Control::GetAttribute(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::string() : it->second;
}

void Control::SetPos(const RECT& pos) { pos_ = pos; }

void Control::SetManager(PaintManager* manager, Control* parent) {
  // Both pointers are plain back references; the parent owns its children, not the other way
  // round.
  manager_ = manager;
  parent_ = parent;
}

Control* Control::FindControlAt(POINT pt) {
  return visible_ && pos_.Contains(pt.x, pt.y) ? this : nullptr;
}

Control* Control::FindControlByName(const std::string& name) {
  return name_ == name ? this : nullptr;
}

namespace {

// A line of laid-out text and the extra gap above it ("<y N>").
struct TextLine {
  std::string text;
  int gap = 0;
};

// "<n>" and "<y N>" of a showhtml text; other tags are dropped.
std::vector<TextLine> HtmlLines(const std::string& text) {
  // Starting with one line keeps back() valid throughout, and text without any tag comes out as
  // exactly one line.
  std::vector<TextLine> lines(1);
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      lines.back().text += text[i++];
      continue;
    }
    size_t end = text.find('>', i);
    // A "<" that is not closed is no tag, so the rest is kept as plain text.
    if (end == std::string::npos) {
      lines.back().text += text.substr(i);
      break;
    }
    std::string tag = text.substr(i + 1, end - i - 1);
    if (tag == "n") {
      lines.emplace_back();
    } else if (tag.size() > 2 && tag[0] == 'y' && tag[1] == ' ') {
      // The number starts after "y ", so "<y 8>" adds 8 pixels above the current line. Several
      // such tags on one line add up.
      lines.back().gap += std::atoi(tag.c_str() + 2);
    }
    i = end + 1;
  }
  return lines;
}

size_t Utf8Length(unsigned char lead) {
  // The byte count of a UTF-8 character by its lead byte. A stray continuation byte counts as 1,
  // so a loop that steps by this length always moves on.
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Greedy wrapping at `width`: at the last blank of a line when it has one, else between
// characters; a line always keeps its first character.
std::vector<std::string> Wrap(const std::string& text, int width, const Font& font) {
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < text.size();) {
    // Cut to what is left, so a sequence broken off at the end of the text is not counted past it.
    size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string next = line + text.substr(i, n);
    if (!line.empty() && MeasureText(next, font) > width) {
      size_t blank = line.rfind(' ');
      // A blank at position 0 is no break point, as it would put out an empty line.
      if (blank != std::string::npos && blank > 0) {
        out.push_back(line.substr(0, blank));
        line = line.substr(blank + 1);
      } else {
        out.push_back(line);
        line.clear();
      }
      // The index is not advanced: the same character is tried again on the shortened line. Take
      // "ab cd" with room for four characters: at "d" the line "ab c" is split, "ab" goes out, "c"
      // stays, and "d" then joins it. The loop ends because an empty line takes any character.
      continue;
    }
    line = next;
    i += n;
  }
  out.push_back(line);
  return out;
}

}  // namespace

void Control::PaintText(Bitmap32* surface, const RECT& rect, const std::string& text, bool centered) {
  if (text.empty()) return;
  Font font = manager_ ? manager_->GetFont(font_) : Font{};
  const bool html = GetAttribute("showhtml") == "true";
  // Wrapping needs a text style that was set, asks for word breaks and does not ask for a single
  // line. The unset value is tested first, so that its bits are not read as flags.
  const bool wrap = text_style_ != kNoTextStyle && (text_style_ & DT_WORDBREAK) &&
                    !(text_style_ & DT_SINGLELINE);
  if (html || wrap) {
    // Once a style is set its centre flag replaces the caller's choice, but only on this path of
    // several lines; the single-line path below keeps the argument.
    if (text_style_ != kNoTextStyle) centered = (text_style_ & DT_CENTER) != 0;
    std::vector<TextLine> lines;
    for (TextLine& piece : html ? HtmlLines(text) : std::vector<TextLine>{{text, 0}}) {
      // The 4 pixels leave a margin of 2 on each side, matching the left offset used when drawing.
      // The lower bound of 1 keeps the width positive in a very narrow control.
      std::vector<std::string> wrapped =
          wrap ? Wrap(piece.text, std::max(1, rect.width() - 4), font) : std::vector<std::string>{piece.text};
      // Only the first line wrapped from a piece carries its gap; the following ones sit directly
      // below it.
      for (size_t k = 0; k < wrapped.size(); ++k) lines.push_back({wrapped[k], k == 0 ? piece.gap : 0});
    }
    const int line_height = TextHeight(font);
    int total = 0;
    for (const TextLine& line : lines) total += line.gap + line_height;
    // The block is centred as a whole: two lines of 16 with a gap of 8 make 40, so in a height of
    // 100 drawing starts 30 below the top. A block taller than the rectangle gives a negative
    // offset and starts above it.
    int y = rect.top + (rect.height() - total) / 2;
    Argb color = enabled_ ? text_color_ : MakeArgb(255, 160, 160, 160);
    for (const TextLine& line : lines) {
      y += line.gap;
      int width = MeasureText(line.text, font);
      int x = centered ? rect.left + (rect.width() - width) / 2 : rect.left + 2;
      if (!line.text.empty()) DrawText(surface, x, y, line.text, font, color);
      y += line_height;
    }
    return;
  }
  int width = MeasureText(text, font);
  int x = centered ? rect.left + (rect.width() - width) / 2 : rect.left + 2;
  int y = rect.top + (rect.height() - TextHeight(font)) / 2;
  Argb color = enabled_ ? text_color_ : MakeArgb(255, 160, 160, 160);
  DrawText(surface, x, y, text, font, color);
}

void Control::Paint(Bitmap32* surface) {
  // Colour 0 means no background is filled. The order is colour, picture, then border, so each one
  // lies over those before it.
  if (bk_color_) FillRect(surface, pos_, bk_color_);
  PaintImage(surface, pos_, bkimage_, manager_);
  if (border_size_ > 0 && border_color_) {
    // The border grows inwards, one nested rectangle per pixel of thickness, so it stays within
    // the control's own area.
    for (int i = 0; i < border_size_; ++i)
      DrawRectangle(surface, RECT{pos_.left + i, pos_.top + i, pos_.right - i, pos_.bottom - i},
                    border_color_);
  }
}

void Control::Invalidate() {
  // Marks the whole window for repainting, not just this control. Before the control belongs to a
  // manager with a window this does nothing, so setters may be called while a tree is still being
  // built.
  if (manager_ && manager_->GetPaintWindow()) InvalidateRect(manager_->GetPaintWindow(), nullptr, false);
}

void Control::Activate() {
  if (manager_) manager_->SendNotify(this, "click");
}

bool Control::Dispatch(const Notification& n) const {
  auto it = handlers_.find(n.type);
  // False tells the caller that no handler took the notification.
  if (it == handlers_.end() || it->second.empty()) return false;
  auto handlers = it->second;  // a handler may add handlers
  for (auto& h : handlers) h(n);
  return true;
}

// ---- Containers ----

Control* Container::Add(std::unique_ptr<Control> child) {
  if (!child) return nullptr;
  Control* raw = child.get();
  // Manager and parent are set through the virtual SetManager, so a container added with children
  // already in it passes the manager on to all of them. The returned pointer stays owned by this
  // container.
  raw->SetManager(manager_, this);
  items_.push_back(std::move(child));
  if (manager_) manager_->NeedUpdate();
  return raw;
}

bool Container::Remove(Control* child) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](auto& c) { return c.get() == child; });
  if (it == items_.end()) return false;
  // Erasing destroys the child and everything below it, so the caller's pointer must not be used
  // after a successful call.
  items_.erase(it);
  if (manager_) manager_->NeedUpdate();
  return true;
}

Control* Container::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

int Container::GetItemIndex(Control* child) const {
  for (int i = 0; i < GetCount(); ++i)
    if (items_[static_cast<size_t>(i)].get() == child) return i;
  return -1;
}

void Container::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "inset") inset_ = ParseRect(value);
  else if (name == "childpadding") child_padding_ = std::atoi(value.c_str());
  Control::SetAttribute(name, value);
}

RECT Container::Inner() const {
  return RECT{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
              pos_.bottom - inset_.bottom};
}

void Container::SetPos(const RECT& pos) {
  // The rectangle is stored first because the layout of the children is computed from it.
  Control::SetPos(pos);
  LayoutChildren();
}

namespace {

RECT FloatRect(const RECT& parent, const Control& c, const RECT& fp, int fw, int fh) {
  // Offsets count from the parent's full rectangle, without its inset. A fixed size replaces the
  // right or bottom edge: left 10, right 50 and a fixed width of 100 give a control from 10 to
  // 110.
  RECT r{parent.left + fp.left, parent.top + fp.top, parent.left + fp.right, parent.top + fp.bottom};
  if (fw) r.right = r.left + fw;
  if (fh) r.bottom = r.top + fh;
  (void)c;
  return r;
}

}  // namespace

void Container::LayoutChildren() {
  RECT inner = Inner();
  // A plain container puts its non-floating children all at the same inner corner, so they overlap
  // and a later one lies on top. Without a fixed size a child fills the inner area.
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

Control* Container::FindControlAt(POINT pt) {
  if (!visible_ || !pos_.Contains(pt.x, pt.y)) return nullptr;
  // Searched from last to first because later children are painted over earlier ones, so the
  // topmost one gets the hit. If no child contains the point the container itself is the answer.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (Control* found = (*it)->FindControlAt(pt)) return found;
  return this;
}

Control* Container::FindControlByName(const std::string& name) {
  // The container comes before its children and an earlier child before a later one, so with
  // duplicate names the first in that order is found.
  if (name_ == name) return this;
  for (auto& c : items_)
    if (Control* found = c->FindControlByName(name)) return found;
  return nullptr;
}

void Container::ForEach(const std::function<void(Control*)>& fn) {
  fn(this);
  // The callback runs during iteration over the children, so it must not add or remove items of a
  // container being walked: that would invalidate the loop's iterators.
  for (auto& c : items_) c->ForEach(fn);
}

void Container::Paint(Bitmap32* surface) {
  // Only the part the paint may change counts (the invalid part of the window). Children go
  // on in order, each over those before: under the last one that leaves all of that part
  // opaque nothing would show, so this background and the children before it are left out.
  const RECT area = surface ? internal::DrawableRect(*surface) : pos_;
  size_t first = 0;
  bool covered = false;
  // The test "i-- > 0" lets the body see the index down to 0 and ends without the unsigned counter
  // wrapping into the body. With nothing to redraw the search is skipped.
  for (size_t i = items_.size(); i-- > 0 && !internal::RectEmpty(area);) {
    if (items_[i]->IsVisible() && internal::PaintsOpaque(*items_[i], area)) {
      first = i;
      covered = true;
      break;
    }
  }
  if (!covered) Control::Paint(surface);
  for (size_t i = first; i < items_.size(); ++i) {
    Control* c = items_[i].get();
    if (!c->IsVisible()) continue;
    // A control without children or text draws inside its own rectangle: one outside the
    // part has nothing to add there.
    const bool leaf = !dynamic_cast<Container*>(c) && c->GetText().empty();
    // Containers and controls with text are painted even when outside the area: a floating child
    // may lie beyond its parent's rectangle, and text may be wider than its control.
    if (leaf && internal::RectEmpty(internal::RectIntersection(c->GetPos(), area))) continue;
    c->Paint(surface);
  }
}

namespace {

// Lays out the non-floating children along one axis: fixed sizes first, the rest shared.
void LayoutLine(std::vector<std::unique_ptr<Control>>& items, const RECT& pos, const RECT& inner,
                int child_padding, bool vertical) {
  // The first pass adds up what is already taken: paddings of all visible children in line plus
  // the fixed sizes. Children without a fixed size along the axis are counted in stretch.
  int count = 0, fixed = 0, stretch = 0;
  for (auto& c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    ++count;
    int size = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    RECT pad = c->GetPadding();
    fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
    if (size) fixed += size;
    else ++stretch;
  }
  int length = vertical ? inner.height() : inner.width();
  // Spacing goes only between children, so four of them have three gaps. When the fixed sizes need
  // more than the length, the rest is 0 and the stretched children get no size.
  int rest = std::max(0, length - fixed - child_padding * std::max(0, count - 1));
  int each = stretch ? rest / stretch : 0, extra = stretch ? rest % stretch : 0;
  int cursor = vertical ? inner.top : inner.left;
  for (auto& c : items) {
    // Floating children are placed even while hidden and take no room in the line. A hidden child
    // in the line is passed over below and keeps its former rectangle.
    if (c->IsFloat()) {
      c->SetPos(FloatRect(pos, *c, c->GetFloatPos(), c->GetFixedWidth(), c->GetFixedHeight()));
      continue;
    }
    if (!c->IsVisible()) continue;
    RECT pad = c->GetPadding();
    int size = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    // The last stretched child also gets the remainder, so that the line is filled exactly: a rest
    // of 70 for three children gives 23, 23 and 24. Both passes must skip the same children, or
    // the count would not reach 0 at the last one.
    if (!size) size = each + (--stretch == 0 ? extra : 0);
    RECT r;
    if (vertical) {
      cursor += pad.top;
      int width = c->GetFixedWidth() ? c->GetFixedWidth() : inner.width() - pad.left - pad.right;
      r = RECT{inner.left + pad.left, cursor, inner.left + pad.left + width, cursor + size};
      cursor += size + pad.bottom + child_padding;
    } else {
      cursor += pad.left;
      int height = c->GetFixedHeight() ? c->GetFixedHeight() : inner.height() - pad.top - pad.bottom;
      r = RECT{cursor, inner.top + pad.top, cursor + size, inner.top + pad.top + height};
      cursor += size + pad.right + child_padding;
    }
    c->SetPos(r);
  }
}

}  // namespace

void VerticalLayout::LayoutChildren() { LayoutLine(items_, pos_, Inner(), child_padding_, true); }

void HorizontalLayout::LayoutChildren() { LayoutLine(items_, pos_, Inner(), child_padding_, false); }

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  selected_ = index;
  // Every page is set, not just the old and the new one, so exactly one is visible whatever the
  // state before.
  for (int i = 0; i < GetCount(); ++i) items_[static_cast<size_t>(i)]->SetVisible(i == index);
  LayoutChildren();
  Invalidate();
  return true;
}

void TabLayout::SetAttribute(const std::string& name, const std::string& value) {
  // Stored without a range check, because the builder sets attributes before it adds the children.
  // The layout applies the choice once the pages exist.
  if (name == "selectedid") selected_ = std::atoi(value.c_str());
  Container::SetAttribute(name, value);
}

void TabLayout::LayoutChildren() {
  for (int i = 0; i < GetCount(); ++i) {
    Control* c = items_[static_cast<size_t>(i)].get();
    // Only a page whose state differs is changed, so a layout that has settled does not ask for
    // another one.
    if ((i == selected_) != c->IsVisible()) c->SetVisible(i == selected_);
  }
  Container::LayoutChildren();
}

// ---- Simple controls ----

void Label::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  PaintText(surface, pos_, text_, GetAttribute("align") == "center");
}

void Button::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  const bool hot = enabled_ && manager_ && manager_->GetHot() == this;
  Argb hot_color = 0;
  // The hot colour is laid over the normal background but below the state picture and the text.
  if (hot && ParseColor(GetAttribute("hotbkcolor"), &hot_color)) FillRect(surface, pos_, hot_color);
  std::string state_image = GetAttribute("normalimage");
  if (hot && !GetAttribute("hotimage").empty()) state_image = GetAttribute("hotimage");
  // A missing hot or disabled picture falls back to the normal one. Hot requires an enabled
  // button, so the two special states cannot both apply.
  if (!enabled_ && !GetAttribute("disabledimage").empty()) state_image = GetAttribute("disabledimage");
  PaintImage(surface, pos_, state_image, manager_);
  PaintText(surface, pos_, text_, GetAttribute("align") != "left");
}

void Option::Selected(bool selected, bool notify) {
  // An unchanged state returns before any notice is sent.
  if (selected_ == selected) return;
  selected_ = selected;
  attributes_["selected"] = selected ? "true" : "false";
  // Choosing an option clears the others of its group in the whole window tree, not just among its
  // siblings. The nested call passes false and so does not enter this branch again. The cleared
  // options send their notices before this one does.
  if (selected && !group_.empty() && manager_ && manager_->GetRoot()) {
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
  // Applied after the base class has stored the raw text, since Selected writes "true" or "false"
  // over it when the state changes. Setting it by attribute sends no notice.
  if (name == "selected") Selected(ParseBool(value), false);
}

void Option::Activate() {
  Button::Activate();
  // An ungrouped option toggles like a check box. One in a group can only be switched on here; it
  // goes off when another of the group is chosen.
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

void Edit::Activate() {
  if (manager_) manager_->SetFocus(this);
}

void Edit::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "readonly") read_only_ = ParseBool(value);
  Label::SetAttribute(name, value);
}

void Edit::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  DrawRectangle(surface, pos_, MakeArgb(255, 128, 128, 128));
  std::string shown = GetAttribute("password") == "true" ? std::string(text_.size(), '*') : text_;
  PaintText(surface, pos_, shown, false);
}

void ListItem::Activate() {
  // The item selects itself only when its direct parent is a list; elsewhere it just sends
  // "itemclick". The selection comes first, so the list's index is already up to date when
  // "itemclick" goes out.
  if (auto* list = dynamic_cast<List*>(parent_)) list->SelectItem(list->GetItemIndex(this));
  if (manager_) manager_->SendNotify(this, "itemclick");
}

List::List() { class_name_ = "ListUI"; }

ListItem* List::AddItem(const std::string& text) {
  auto item = std::make_unique<ListItem>();
  item->SetText(text);
  item->SetFixedHeight(20);
  // The cast is valid because Add returns the very object passed in. The list owns it.
  return static_cast<ListItem*>(Add(std::move(item)));
}

bool List::SelectItem(int index, bool notify) {
  // -1 is accepted and clears the selection. Choosing the current index again succeeds without a
  // repaint or a notice.
  if (index < -1 || index >= GetCount()) return false;
  if (cur_sel_ == index) return true;
  cur_sel_ = index;
  Invalidate();
  if (notify && manager_) manager_->SendNotify(this, "itemselect", static_cast<WPARAM>(index));
  return true;
}

void List::Paint(Bitmap32* surface) {
  VerticalLayout::Paint(surface);
  // Drawn after the items so that the highlight lies over the selected one. With no selection
  // GetItemAt(-1) is null and nothing is drawn.
  if (Control* item = GetItemAt(cur_sel_)) FillRect(surface, item->GetPos(), MakeArgb(60, 0, 120, 215));
}

void Progress::SetValue(int value) {
  // std::clamp requires its upper bound not to be below the lower one. If max is set below min,
  // the inner std::max makes both bounds min, and the value becomes min.
  value_ = std::clamp(value, min_, std::max(min_, max_));
  Invalidate();
}

void Progress::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "min") min_ = std::atoi(value.c_str());
  else if (name == "max") max_ = std::atoi(value.c_str());
  Label::SetAttribute(name, value);
  // A new bound clamps the current value again. The value is clamped against the bounds in force
  // at that moment, so the bounds should be set before a value that needs them.
  if (name == "value" || name == "min" || name == "max")
    SetValue(name == "value" ? std::atoi(value.c_str()) : value_);
}

void Progress::Paint(Bitmap32* surface) {
  Control::Paint(surface);
  Argb fore = MakeArgb(255, 0, 120, 215);
  ParseColor(GetAttribute("forecolor"), &fore);
  int span = std::max(1, max_ - min_);
  RECT done = pos_;
  // The product is formed in 64 bits so that a large range cannot overflow it. With a width of
  // 200, a range of 0 to 50 and a value of 20 the bar is 200 * 20 / 50 = 80 wide. The span of at
  // least 1 prevents a division by zero when min equals max.
  done.right = pos_.left + static_cast<LONG>(static_cast<int64_t>(pos_.width()) * (value_ - min_) / span);
  FillRect(surface, done, fore);
  PaintText(surface, pos_, text_, true);
}

// Tags are matched exactly, including case. Null for an unknown tag is what makes the builder turn
// to its callback.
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

// ---- Builder ----

namespace {

std::unique_ptr<Control> Build(const TiXmlElement* element, PaintManager* manager,
                               const DialogBuilder::Callback& callback) {
  std::string tag = element->Value();
  std::unique_ptr<Control> control = CreateBuiltinControl(tag);
  // The callback is asked only for tags that are not built in, so it can add controls but not
  // replace the standard ones.
  if (!control && callback) control = callback(tag);
  if (!control) return nullptr;  // unknown tags are left out, as the kit always did
  if (manager) {
    std::string defaults = manager->GetDefaultAttributes(tag);
    // Defaults go on before the element's own attributes, so that those override them.
    if (!defaults.empty()) control->ApplyAttributeList(defaults);
  }
  // "float" first, so a "pos" that follows knows whether it floats.
  if (const char* f = element->Attribute("float")) control->SetAttribute("float", f);
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
    if (std::strcmp(a->Name(), "float") != 0) control->SetAttribute(a->Name(), a->Value());
  // Child elements of a control that is no container are ignored. A child that cannot be built is
  // left out together with everything below it, while its siblings are still added.
  if (auto* container = dynamic_cast<Container*>(control.get())) {
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
      if (auto built = Build(child, manager, callback)) container->Add(std::move(built));
  }
  return control;
}

}  // namespace

std::unique_ptr<Control> DialogBuilder::CreateFromText(const std::string& xml, PaintManager* manager,
                                                       const Callback& callback, std::string* error) {
  TiXmlDocument doc;
  // TinyXML steps over a multi-byte sequence by its lead byte alone, so a sequence cut short
  // at the end of the text would take it past the terminating NUL: invalid sequences become
  // U+FFFD first.
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(xml));
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) {
    if (error)
      *error = std::string("XML error at line ") + std::to_string(doc.ErrorRow()) + ": " + doc.ErrorDesc();
    return nullptr;
  }
  const TiXmlElement* root = doc.RootElement();
  if (!root) {
    if (error) *error = "no root element";
    return nullptr;
  }
  // A root other than "Window" is itself built as a control, which lets a fragment be loaded on
  // its own, without fonts, defaults or window attributes.
  if (std::string(root->Value()) != "Window") {
    auto control = Build(root, manager, callback);
    if (!control && error) *error = std::string("unknown control <") + root->Value() + ">";
    return control;
  }
  for (const TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next())
    if (manager) manager->SetWindowAttribute(a->Name(), a->Value());
  std::unique_ptr<Control> result;
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string tag = e->Value();
    if (tag == "Font") {
      Font font;
      int id = 0, size = 12;
      // TinyXML leaves the variable as it is when the attribute is missing or not a number, so the
      // values above serve as defaults.
      e->QueryIntAttribute("id", &id);
      e->QueryIntAttribute("size", &size);
      font.size = std::clamp(size, 1, 500);
      // The attribute is tested for null first, because ParseBool takes a std::string, which
      // cannot be made from a null pointer.
      font.bold = e->Attribute("bold") && ParseBool(e->Attribute("bold"));
      if (e->Attribute("name")) font.face = e->Attribute("name");
      if (manager) manager->AddFont(id, font, e->Attribute("default") && ParseBool(e->Attribute("default")));
    } else if (tag == "Default") {
      if (manager && e->Attribute("name") && e->Attribute("value"))
        manager->SetDefaultAttributes(e->Attribute("name"), e->Attribute("value"));
    } else if (!result) {
      // The first element that yields a control becomes the result and later ones are not built.
      // Defaults are applied while building, so a "Default" element works only for controls that
      // come after it.
      result = Build(e, manager, callback);
    }
  }
  if (!result && error) *error = "the window has no control";
  return result;
}

std::unique_ptr<Control> DialogBuilder::Create(const std::string& skin_file, const SkinSource& skin,
                                               PaintManager* manager, const Callback& callback,
                                               std::string* error) {
  std::string xml;
  if (!skin.Read(skin_file, &xml)) {
    if (error) *error = "skin file not found: " + skin_file;
    return nullptr;
  }
  return CreateFromText(xml, manager, callback, error);
}

}  // namespace ui
}  // namespace platform
