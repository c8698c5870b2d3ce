// The kit's text placement: one line by default, wrapped lines with DT_WORDBREAK, and the
// "<n>" and "<y N>" marks of showhtml.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace platform {
namespace ui {
namespace {

// The runs of rows that hold ink: (first row, last row) each.
std::vector<std::pair<int, int>> InkBands(const Bitmap32& bitmap) {
  std::vector<std::pair<int, int>> bands;
  bool in = false;
  for (int y = 0; y < bitmap.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < bitmap.width() && !ink; ++x) ink = bitmap.Pixel(x, y) != 0xFFFFFFFFu;
    if (ink && !in) bands.emplace_back(y, y);
    if (ink) bands.back().second = y;
    in = ink;
  }
  return bands;
}

// Leftmost inked column of the rows [top, bottom].
int LeftInk(const Bitmap32& bitmap, int top, int bottom) {
  for (int x = 0; x < bitmap.width(); ++x)
    for (int y = top; y <= bottom; ++y)
      if (bitmap.Pixel(x, y) != 0xFFFFFFFFu) return x;
  return -1;
}

Bitmap32 Paint(const std::string& text, UINT style, bool html, int width = 120) {
  Label label;
  label.SetText(text);
  if (style != Control::kNoTextStyle) label.SetTextStyle(style);
  if (html) label.SetAttribute("showhtml", "true");
  label.SetPos(RECT{0, 0, width, 120});
  Bitmap32 bitmap(width, 120, 0xFFFFFFFFu);
  label.Paint(&bitmap);
  return bitmap;
}

TEST(UiTextTest, WrappingCentringAndHtmlLines) {
  const std::string long_text = "左键双击上屏首候选右键单击撤";  // about 170 pixels: two lines
  struct Case {
    const char* what;
    std::string text;
    UINT style;
    bool html;
    size_t lines;
  } cases[] = {
      {"one line by default", long_text, Control::kNoTextStyle, false, 1},
      {"single line wins", long_text, DT_WORDBREAK | DT_SINGLELINE, false, 1},
      {"word break wraps", long_text, DT_WORDBREAK | DT_CENTER, false, 2},
      {"<n> breaks a line", "第一行<n>第二行", Control::kNoTextStyle, true, 2},
      {"unknown tags go", "<b>粗</b>", Control::kNoTextStyle, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InkBands(Paint(c.text, c.style, c.html)).size(), c.lines) << c.what;

  // "<y N>" moves the next line N pixels further down.
  auto tight = InkBands(Paint("甲<n>乙", Control::kNoTextStyle, true));
  auto spaced = InkBands(Paint("甲<n><y 20>乙", Control::kNoTextStyle, true));
  ASSERT_EQ(tight.size(), 2u);
  ASSERT_EQ(spaced.size(), 2u);
  EXPECT_EQ((spaced[1].first - spaced[0].first) - (tight[1].first - tight[0].first), 20);

  // DT_CENTER puts a short line in the middle, without it at the left.
  Bitmap32 centred = Paint("中", DT_WORDBREAK | DT_CENTER, false);
  Bitmap32 left = Paint("中", DT_WORDBREAK, false);
  auto band = InkBands(centred).at(0);
  EXPECT_GT(LeftInk(centred, band.first, band.second), 40);
  EXPECT_LT(LeftInk(left, band.first, band.second), 10);
}

}  // namespace
}  // namespace ui
}  // namespace platform
