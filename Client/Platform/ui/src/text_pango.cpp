// Text on bitmaps through Pango (PangoCairo, fontconfig): real glyphs, CJK included.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "cairo_canvas.h"
#include "platform/draw.h"

namespace platform {
namespace {

// The families the skins and forms name, as installed ones. The CJK families come last in
// every list, so Latin text keeps its own face and Chinese text always finds glyphs.
struct FaceMapping {
  const char* face;
  const char* families;
};
constexpr FaceMapping kFaces[] = {
    {"宋体", "Noto Serif CJK SC,AR PL UMing CN,WenQuanYi Micro Hei"},
    {"新宋体", "Noto Serif CJK SC,AR PL UMing CN,WenQuanYi Micro Hei"},
    {"simsun", "Noto Serif CJK SC,AR PL UMing CN,WenQuanYi Micro Hei"},
    {"nsimsun", "Noto Serif CJK SC,AR PL UMing CN,WenQuanYi Micro Hei"},
    {"微软雅黑", "WenQuanYi Micro Hei,Noto Sans CJK SC"},
    {"microsoft yahei", "WenQuanYi Micro Hei,Noto Sans CJK SC"},
    {"黑体", "WenQuanYi Micro Hei,Noto Sans CJK SC"},
    {"simhei", "WenQuanYi Micro Hei,Noto Sans CJK SC"},
    {"楷体", "AR PL UKai CN,WenQuanYi Micro Hei"},
    {"tahoma", "DejaVu Sans"},
    {"arial", "Liberation Sans,DejaVu Sans"},
    {"verdana", "DejaVu Sans"},
    {"segoe ui", "DejaVu Sans"},
    {"times new roman", "Liberation Serif,DejaVu Serif"},
    {"courier new", "Liberation Mono,DejaVu Sans Mono"},
};
constexpr char kDefaultFamilies[] = "DejaVu Sans";
constexpr char kCjkFallback[] = "WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// One layout per thread: Pango objects are not shared across threads, and a layout made
// once keeps fontconfig's lookups cached between calls.
class ThreadText {
 public:
  ThreadText() {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr_ = cairo_create(surface_);
    layout_ = pango_cairo_create_layout(cr_);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout_);
  }
  ~ThreadText() {
    for (auto& [key, desc] : fonts_) pango_font_description_free(desc);
    g_object_unref(layout_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  ThreadText(const ThreadText&) = delete;
  ThreadText& operator=(const ThreadText&) = delete;

  // The layout holding `utf8` in `font`, broken into lines of `width` pixels (-1: no wrap).
  PangoLayout* Layout(const std::string& utf8, const Font& font, int width = -1) {
    auto key = std::make_tuple(font.face, std::clamp(font.size, 1, 500), font.bold);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
      PangoFontDescription* desc = pango_font_description_new();
      pango_font_description_set_family(desc, FontFamilies(font.face).c_str());
      pango_font_description_set_absolute_size(desc, std::get<1>(key) * PANGO_SCALE);
      pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      if (fonts_.size() > 256) {  // skins name few fonts; a runaway caller gets no endless cache
        for (auto& [k, d] : fonts_) pango_font_description_free(d);
        fonts_.clear();
      }
      it = fonts_.emplace(key, desc).first;
    }
    pango_layout_set_width(layout_, width < 0 ? -1 : std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    if (current_ != it->second) {
      pango_layout_set_font_description(layout_, it->second);
      current_ = it->second;
    }
    // Pango wants valid UTF-8: bad bytes are shown as U+FFFD instead of cutting the text.
    const char* end = nullptr;
    if (g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), &end)) {
      pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
    } else {
      gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
      pango_layout_set_text(layout_, valid, -1);
      g_free(valid);
    }
    return layout_;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  PangoLayout* layout_;
  std::map<std::tuple<std::string, int, bool>, PangoFontDescription*> fonts_;
  PangoFontDescription* current_ = nullptr;
};

ThreadText& Text() {
  thread_local ThreadText text;
  return text;
}

}  // namespace

std::string FontFamilies(const std::string& face) {
  std::string lower = Lower(face);
  for (const auto& m : kFaces)
    if (lower == m.face) return std::string(m.families) + "," + kCjkFallback;
  if (face.empty() || face.find(',') != std::string::npos)  // a list would confuse the lookup
    return std::string(kDefaultFamilies) + "," + kCjkFallback;
  return face + "," + kDefaultFamilies + "," + kCjkFallback;
}

int MeasureText(const std::string& utf8, const Font& font) {
  if (utf8.empty()) return 0;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(Text().Layout(utf8, font), nullptr, &logical);
  return logical.width;
}

int TextHeight(const Font& font) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(Text().Layout("Ag中", font), nullptr, &logical);
  return logical.height;
}

namespace {

void DrawLayout(Bitmap32* bitmap, int x, int y, PangoLayout* layout, Argb color) {
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Only the pixels the glyphs can reach take part in the premultiply round trip.
  RECT touched{x + std::min(ink.x, logical.x) - 1, y + std::min(ink.y, logical.y) - 1,
               x + std::max(ink.x + ink.width, logical.x + logical.width) + 1,
               y + std::max(ink.y + ink.height, logical.y + logical.height) + 1};
  internal::CairoCanvas canvas(bitmap, touched);
  if (canvas.empty()) return;
  canvas.SetColor(color);
  cairo_move_to(canvas.cr(), x, y);
  pango_cairo_show_layout(canvas.cr(), layout);
}

}  // namespace

void DrawText(Bitmap32* bitmap, int x, int y, const std::string& utf8, const Font& font,
              Argb color) {
  if (!bitmap || utf8.empty() || (color >> 24) == 0) return;
  DrawLayout(bitmap, x, y, Text().Layout(utf8, font), color);
}

SIZE MeasureWrappedText(const std::string& utf8, const Font& font, int width) {
  if (utf8.empty()) return SIZE{};
  PangoRectangle logical;
  pango_layout_get_pixel_extents(Text().Layout(utf8, font, width), nullptr, &logical);
  return SIZE{logical.x + logical.width, logical.y + logical.height};
}

void DrawWrappedText(Bitmap32* bitmap, int x, int y, int width, const std::string& utf8,
                     const Font& font, Argb color) {
  if (!bitmap || utf8.empty() || (color >> 24) == 0) return;
  DrawLayout(bitmap, x, y, Text().Layout(utf8, font, width), color);
}

}  // namespace platform
