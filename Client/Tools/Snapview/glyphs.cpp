// Draws Snapview's glyph pictures into a folder (the build runs it for the suite): button
// faces with their labels, the bottom bar and the exit mark, as 32-bit BMP files with alpha.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/image.h"

namespace {

using platform::Argb;
using platform::Bitmap32;
using platform::MakeArgb;

constexpr Argb kActive = MakeArgb(0xFF, 0x2D, 0x7F, 0xF9);
constexpr Argb kInactive = MakeArgb(0xFF, 0x6B, 0x72, 0x7D);
constexpr Argb kLabelActive = MakeArgb(0xFF, 0xFF, 0xFF, 0xFF);
constexpr Argb kLabelInactive = MakeArgb(0xFF, 0xB8, 0xBE, 0xC6);

// The folder must already exist, since fopen does not create it. An existing file of the same name
// is overwritten.
bool Save(const std::string& folder, const std::string& name, const Bitmap32& picture) {
  std::vector<uint8_t> bytes;
  if (!platform::EncodeBmp(picture, &bytes)) return false;
  const std::string path = folder + "/" + name + ".bmp";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so the file is closed even after a short write. Buffered bytes may only
  // reach the disk here, so its result counts too.
  return std::fclose(file) == 0 && ok;
}

// The label is centred from its measured size: a text 31 wide on a face 89 wide starts at (89 -
// 31) / 2 = 29.
Bitmap32 Face(int width, int height, const std::string& label, bool enabled) {
  Bitmap32 face(width, height, enabled ? kActive : kInactive);
  const platform::Font font(15, true);
  const int text_width = platform::MeasureText(label, font);
  platform::DrawText(&face, (width - text_width) / 2, (height - platform::TextHeight(font)) / 2,
                     label, font, enabled ? kLabelActive : kLabelInactive);
  // Applied after the text, so the region acts on the finished face, label included.
  platform::ApplyRegion(&face, {platform::RECT{0, 0, width, height}, 8, 8});
  return face;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: snapview_glyphs <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  struct Button {
    const char* name;
    int width;
    const char* label;
  } buttons[] = {
      {"Bitmap_cap", 89, "定格"},   {"Bitmap_cut", 70, "裁剪"},    {"Bitmap_recap", 97, "重拍"},
      {"Bitmap_save", 114, "保存"}, {"Bitmap_check", 114, "确定"},
  };
  bool ok = true;
  // Each button gives two files, such as Bitmap_cap_enable.bmp and Bitmap_cap_disable.bmp. A
  // failed save does not stop the others; it only clears ok.
  for (const Button& b : buttons) {
    ok &= Save(folder, std::string(b.name) + "_enable", Face(b.width, 28, b.label, true));
    ok &= Save(folder, std::string(b.name) + "_disable", Face(b.width, 28, b.label, false));
  }
  Bitmap32 bar(800, 40, MakeArgb(0xFF, 0x2F, 0x3B, 0x4C));
  // A lighter line along the top edge, drawn before the region so that it is shaped together with
  // the bar.
  platform::FillRect(&bar, platform::RECT{0, 0, 800, 1}, MakeArgb(0xFF, 0x4A, 0x58, 0x6C));
  platform::ApplyRegion(&bar, {platform::RECT{0, 0, 800, 40}, 6, 6});
  ok &= Save(folder, "Bitmap_panel_bg", bar);
  ok &= Save(folder, "Bitmap_split", Bitmap32(2, 22, MakeArgb(0xFF, 0x5C, 0x6A, 0x7E)));
  // The only picture here with a partly transparent fill: alpha 0xE0 is 224 of 255, about 88%.
  Bitmap32 exit_mark(33, 33, MakeArgb(0xE0, 0x20, 0x24, 0x2B));
  platform::ApplyRegion(&exit_mark, {platform::RECT{0, 0, 33, 33}, 33, 33});
  // The strokes come after the region and run from 10 to 23, which leaves 10 pixels on either side
  // of the 33.
  platform::DrawLine(&exit_mark, 10, 10, 23, 23, kLabelActive, 2.5);
  platform::DrawLine(&exit_mark, 23, 10, 10, 23, kLabelActive, 2.5);
  ok &= Save(folder, "Bitmap_exit", exit_mark);
  if (!ok)
    std::fprintf(stderr, "snapview_glyphs: could not write every glyph to %s\n", folder.c_str());
  return ok ? 0 : 1;
}
