// Image files and drawing: JPEG, PNG and BMP round trips, bad input, and the drawing
// primitives the windows paint with.
#include "platform/image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/draw.h"
#include "temp_dir.h"

namespace platform {
namespace {

// Red grows by 4 a column and green by 4 a row over a constant blue of 128, so a shifted, flipped
// or channel-swapped picture no longer matches. The largest size used here, 64 by 48, reaches 63 *
// 4 = 252 and 47 * 4 = 188, so neither channel wraps. With alpha, column 0 is fully transparent
// yet still has colour.
Bitmap32 Gradient(int width, int height, bool with_alpha) {
  Bitmap32 b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y,
                 MakeArgb(with_alpha ? static_cast<uint8_t>((x * 255) / width) : 255,
                          static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4),
                          static_cast<uint8_t>(128)));
  return b;
}

// Returns the largest difference in blue, green or red at any one pixel; alpha is left out. The
// loops follow the size of a, so b must be at least as large.
int MaxChannelError(const Bitmap32& a, const Bitmap32& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((a.Pixel(x, y) >> shift) & 0xFF) -
                                         static_cast<int>((b.Pixel(x, y) >> shift) & 0xFF)));
  return worst;
}

TEST(ImageTest, JpegRoundTripFollowsQuality) {
  Bitmap32 original = Gradient(64, 48, false);
  std::vector<uint8_t> high, low;
  ASSERT_TRUE(EncodeJpeg(original, 95, &high));
  ASSERT_TRUE(EncodeJpeg(original, 5, &low));
  EXPECT_LT(low.size(), high.size());
  Bitmap32 decoded;
  std::string error;
  ASSERT_TRUE(DecodeJpeg(high.data(), high.size(), &decoded, &error)) << error;
  ASSERT_EQ(decoded.width(), 64);
  ASSERT_EQ(decoded.height(), 48);
  EXPECT_LE(MaxChannelError(original, decoded), 12);
  EXPECT_EQ(decoded.Pixel(10, 10) >> 24, 0xFFu);
  // Out-of-range qualities are clamped, not refused.
  std::vector<uint8_t> clamped;
  EXPECT_TRUE(EncodeJpeg(original, 500, &clamped));
  EXPECT_TRUE(EncodeJpeg(original, -3, &clamped));
}

// Drops the DHT segments in front of the scan, as cameras send their MJPG frames.
std::vector<uint8_t> WithoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  size_t at = 2;
  // Each header segment is a 0xFF byte, a marker byte and a big-endian length, so four bytes must
  // remain before they are read. The walk ends at the scan marker 0xDA, because the compressed
  // data after it is not split into such segments.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The stored length counts its own two bytes but not the marker's, hence the added 2: stored
    // bytes 0x00 0x1F give 31 + 2 = 33.
    size_t length = 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
    at += length;
  }
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

// A cut-short JPEG: the lenient decode fills the rest grey, the strict ones refuse it.
TEST(ImageTest, StrictJpegDecodesRefuseDataThatEndsEarly) {
  Bitmap32 original = Gradient(64, 48, false);
  std::vector<uint8_t> whole;
  ASSERT_TRUE(EncodeJpeg(original, 90, &whole));
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() * 2 / 3);
  Bitmap32 decoded;
  EXPECT_TRUE(DecodeJpeg(cut.data(), cut.size(), &decoded));
  std::string error;
  EXPECT_FALSE(DecodeJpegWhole(cut.data(), cut.size(), &decoded, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(DecodeJpegWhole(whole.data(), whole.size(), &decoded, &error)) << error;
  EXPECT_LE(MaxChannelError(original, decoded), 12);

  // 24-bit rows bottom-up into a larger target: the picture at the top left, the rest kept.
  const int w = 80, h = 60;
  std::vector<uint8_t> bits(w * h * 3, 7);
  // The last row in memory, (60 - 1) * 240 = 14160 bytes in. With a stride of -240 each further
  // picture row goes to a lower address, so the 48 rows fill memory rows 59 down to 12, and rows 0
  // to 11 keep the filler 7.
  uint8_t* top_row = bits.data() + (h - 1) * w * 3;
  SIZE size;
  ASSERT_TRUE(DecodeJpegBgr24(whole.data(), whole.size(), top_row, w, h, -w * 3, &size, &error))
      << error;
  EXPECT_EQ(size.cx, 64);
  EXPECT_EQ(size.cy, 48);
  const uint8_t* pixel = top_row - 10 * w * 3 + 20 * 3;  // (20, 10)
  const Argb want = original.Pixel(20, 10);
  // The target holds blue, green, red in memory order, so pixel[0] pairs with the low byte of the
  // Argb. The gradient at (20, 10) gives 128, 40 and 80.
  EXPECT_NEAR(pixel[0], want & 0xFF, 12);
  EXPECT_NEAR(pixel[1], (want >> 8) & 0xFF, 12);
  EXPECT_NEAR(pixel[2], (want >> 16) & 0xFF, 12);
  EXPECT_EQ(bits[0], 7);               // bottom left, below the picture
  EXPECT_EQ(top_row[(w - 1) * 3], 7);  // top right, beside it
  EXPECT_FALSE(DecodeJpegBgr24(cut.data(), cut.size(), top_row, w, h, -w * 3, &size, &error));
}

TEST(ImageTest, JpegWithoutHuffmanTablesDecodesWithTheStandardOnes) {
  Bitmap32 original = Gradient(64, 48, false);
  std::vector<uint8_t> full;
  ASSERT_TRUE(EncodeJpeg(original, 90, &full));  // encoded with the standard tables
  std::vector<uint8_t> bare = WithoutHuffmanTables(full);
  // Dropping any three of the standard tables, at 33 bytes for a DC segment and 183 for an AC one,
  // saves at most 399 bytes, so a saving above 400 shows that all four are gone.
  ASSERT_LT(bare.size() + 400, full.size()) << "four tables were dropped";
  Bitmap32 decoded, reference;
  std::string error;
  ASSERT_TRUE(DecodeJpeg(bare.data(), bare.size(), &decoded, &error)) << error;
  ASSERT_TRUE(DecodeJpeg(full.data(), full.size(), &reference, &error)) << error;
  // Huffman coding loses nothing, so the same tables must give exactly the same pixels; a
  // tolerance is needed only against the original.
  EXPECT_EQ(decoded, reference);
  EXPECT_LE(MaxChannelError(original, decoded), 12);
}

TEST(ImageTest, PngAndBmpRoundTripsAreExactWithAlpha) {
  Bitmap32 original = Gradient(33, 17, true);  // odd sizes exercise row padding
  std::vector<uint8_t> png, bmp;
  ASSERT_TRUE(EncodePng(original, &png));
  ASSERT_TRUE(EncodeBmp(original, &bmp));
  Bitmap32 from_png, from_bmp, by_sniffing;
  ASSERT_TRUE(DecodePng(png.data(), png.size(), &from_png));
  ASSERT_TRUE(DecodeBmp(bmp.data(), bmp.size(), &from_bmp));
  EXPECT_TRUE(from_png == original);
  EXPECT_TRUE(from_bmp == original);
  // No file name is passed, so the format has to be recognised from the bytes.
  ASSERT_TRUE(DecodeImage(png.data(), png.size(), &by_sniffing));
  EXPECT_TRUE(by_sniffing == original);
}

TEST(ImageTest, FilesByExtension) {
  vtest::TempDir temp("vantrel-image-test");
  ASSERT_FALSE(temp.path().empty());
  std::string dir = temp.path();
  Bitmap32 original = Gradient(20, 10, false);
  // The upper-case extension checks that case does not matter when the format is chosen.
  for (const char* name : {"a.png", "b.BMP", "c.jpg"}) {
    std::string path = dir + "/" + name;
    ASSERT_TRUE(SaveImageFile(path, original)) << name;
    Bitmap32 back;
    std::string error;
    ASSERT_TRUE(LoadImageFile(path, &back, &error)) << name << ": " << error;
    EXPECT_EQ(back.width(), 20);
  }
  std::string error;
  EXPECT_FALSE(SaveImageFile(dir + "/d.gif", original, 90, &error));
  EXPECT_FALSE(LoadImageFile(dir + "/missing.png", nullptr, &error));
}

TEST(ImageTest, BadInputIsRefusedWithAReason) {
  Bitmap32 ok = Gradient(8, 8, false);
  std::vector<uint8_t> jpeg, png, bmp;
  ASSERT_TRUE(EncodeJpeg(ok, 80, &jpeg));
  ASSERT_TRUE(EncodePng(ok, &png));
  ASSERT_TRUE(EncodeBmp(ok, &bmp));
  std::vector<uint8_t> bmp_huge = bmp;
  // Bytes 18 to 21 hold the width in little-endian order, here 0x0FFFFFFF = 268435455 pixels. The
  // file still has only the data of an 8 by 8 picture, so the decoder must refuse the claim.
  bmp_huge[18] = 0xFF, bmp_huge[19] = 0xFF, bmp_huge[20] = 0xFF, bmp_huge[21] = 0x0F;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"truncated jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
      {"truncated png", std::vector<uint8_t>(png.begin(), png.begin() + 30)},
      {"truncated bmp", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 100)},
      {"bmp claiming a huge width", bmp_huge},
  };
  for (const auto& c : cases) {
    // A known pixel stands in the output before each decode, so the check below notices a decoder
    // that writes to it and then fails.
    Bitmap32 out(1, 1, 0x12345678);
    std::string error;
    EXPECT_FALSE(DecodeImage(c.bytes.data(), c.bytes.size(), &out, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(out.Pixel(0, 0), 0x12345678u) << c.what << ": output touched on failure";
  }
  EXPECT_FALSE(EncodeJpeg(Bitmap32(), 80, &jpeg));
}

TEST(DrawTest, FillsOutlinesAndBlitsClipToTheBitmap) {
  Bitmap32 b(10, 10, MakeArgb(255, 0, 0, 0));
  // Clipped to columns and rows 0 to 2; the right and bottom edges are exclusive, so (3, 3) stays
  // black.
  FillRect(&b, RECT{-5, -5, 3, 3}, MakeArgb(255, 255, 0, 0));
  EXPECT_EQ(b.Pixel(2, 2), MakeArgb(255, 255, 0, 0));
  EXPECT_EQ(b.Pixel(3, 3), MakeArgb(255, 0, 0, 0));
  FillRect(&b, RECT{5, 5, 6, 6}, MakeArgb(128, 255, 255, 255));  // half white over black
  // 255 * 128 / 255 over black gives 128, with one step left for rounding.
  EXPECT_NEAR(static_cast<int>((b.Pixel(5, 5) >> 16) & 0xFF), 128, 1);
  DrawRectangle(&b, RECT{4, 4, 9, 9}, MakeArgb(255, 0, 255, 0));
  EXPECT_EQ(b.Pixel(4, 4), MakeArgb(255, 0, 255, 0));
  EXPECT_EQ(b.Pixel(8, 8), MakeArgb(255, 0, 255, 0));
  EXPECT_EQ(b.Pixel(9, 9), MakeArgb(255, 0, 0, 0));  // right/bottom exclusive
  Bitmap32 small(4, 4, MakeArgb(255, 1, 2, 3));
  Blit(&b, 8, 8, small, RECT{0, 0, 4, 4});  // only 2 x 2 lands
  EXPECT_EQ(b.Pixel(9, 9), MakeArgb(255, 1, 2, 3));
  // Only source pixels 0 and 1 exist on each axis of this clip's valid part, and they land at 2
  // and 3. Destination (1, 1) therefore keeps the red of the first fill.
  Blit(&b, 0, 0, small, RECT{-2, -2, 2, 2});  // the source clip shifts the destination
  EXPECT_EQ(b.Pixel(2, 2), MakeArgb(255, 1, 2, 3));
  EXPECT_EQ(b.Pixel(1, 1), MakeArgb(255, 255, 0, 0));
  FillRect(nullptr, RECT{0, 0, 1, 1}, 0);  // no bitmap: nothing happens
  // Stretches: nearest repeats pixels (StretchBlt's default), smooth filters between them.
  Bitmap32 pair(2, 1, MakeArgb(255, 0, 0, 0));
  pair.SetPixel(1, 0, MakeArgb(255, 255, 255, 255));
  for (StretchFilter filter : {StretchFilter::kNearest, StretchFilter::kSmooth}) {
    // The starting 9 is neither black nor white, so a pixel the stretch leaves unwritten counts as
    // a grey and fails the nearest case.
    Bitmap32 wide(20, 1, MakeArgb(255, 9, 9, 9));
    StretchBlit(&wide, RECT{0, 0, 20, 1}, pair, filter);
    int greys = 0;
    for (int x = 0; x < 20; ++x)
      greys += (wide.Pixel(x, 0) & 0xFF) != 0 && (wide.Pixel(x, 0) & 0xFF) != 255;
    EXPECT_EQ(wide.Pixel(0, 0), MakeArgb(255, 0, 0, 0));
    EXPECT_EQ(wide.Pixel(19, 0), MakeArgb(255, 255, 255, 255));
    if (filter == StretchFilter::kNearest)
      EXPECT_EQ(greys, 0);
    else
      EXPECT_GT(greys, 2);
  }
}

TEST(DrawTest, LinesAreAntiAliasedAndCarryAlpha) {
  Bitmap32 b(20, 20, MakeArgb(255, 0, 0, 0));
  // Whole coordinates name pixel centres: a line at y = 5 fills row 5 completely, while the one at
  // 10.5 below is shared by rows 10 and 11.
  DrawLine(&b, 2, 5, 17, 5, MakeArgb(255, 255, 255, 255));
  EXPECT_EQ(b.Pixel(10, 5), MakeArgb(255, 255, 255, 255));
  EXPECT_EQ(b.Pixel(10, 7), MakeArgb(255, 0, 0, 0));
  DrawLine(&b, 2, 10.5, 17, 10.5, MakeArgb(255, 255, 255, 255));  // between two rows
  int upper = (b.Pixel(10, 10) >> 16) & 0xFF, lower = (b.Pixel(10, 11) >> 16) & 0xFF;
  EXPECT_GT(upper, 60);
  EXPECT_LT(upper, 200);
  EXPECT_NEAR(upper, lower, 24);  // split between the rows (up to the rasteriser's sampling)
  DrawLine(&b, 2, 15, 17, 15, MakeArgb(64, 255, 255, 255));
  EXPECT_NEAR(static_cast<int>((b.Pixel(10, 15) >> 16) & 0xFF), 64, 1);
  // Coordinates this large do not fit an int, and a walk along the line's length would not end in
  // useful time; returning at all is the check.
  DrawLine(&b, 0, 0, 1e300, 1e300, MakeArgb(255, 1, 1, 1), 3);  // absurd input: no hang
}

// Chinese labels get real glyphs: ink inside the measured box, wider than Latin text of the
// same character count, in every face the skins name.
TEST(DrawTest, CjkLabelsDrawInkInsideTheirMeasuredBox) {
  for (const char* face : {"", "宋体", "微软雅黑", "Tahoma"}) {
    Font font;
    font.size = 16;
    font.face = face;
    const std::string cjk = "温馨提示", ascii = "Tips";
    int width = MeasureText(cjk, font), height = TextHeight(font);
    EXPECT_GT(width, MeasureText(ascii, font)) << face;
    // 4 * 16 * 9 / 10 = 57 in integers, about nine tenths of the 64 pixels that four square glyphs
    // take.
    EXPECT_GE(width, 4 * font.size * 9 / 10)
        << face;  // full-width glyphs, not boxes of a cell font
    const int margin = 10;
    Bitmap32 b(width + 2 * margin, height + 2 * margin, MakeArgb(255, 255, 255, 255));
    DrawText(&b, margin, margin, cjk, font, MakeArgb(255, 0, 0, 0));
    int inside = 0, outside = 0, grey = 0;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) {
        Argb p = b.Pixel(x, y);
        if (p == MakeArgb(255, 255, 255, 255)) continue;
        bool in_box = x >= margin && x < margin + width && y >= margin && y < margin + height;
        (in_box ? inside : outside)++;
        uint8_t level = p & 0xFF;
        grey += level > 0 && level < 255;  // anti-aliased edges
      }
    EXPECT_GT(inside, width * height / 8) << face;
    EXPECT_EQ(outside, 0) << face;
    EXPECT_GT(grey, 0) << face;
  }
}

TEST(DrawTest, TextWidthAndRoundedRegions) {
  Font font;
  font.size = 20;
  // Laid-out widths: more text is wider, a CJK character wider than a Latin one.
  EXPECT_GT(MeasureText("abc", font), MeasureText("ab", font));
  EXPECT_GT(MeasureText("中文a", font), MeasureText("abc", font));
  EXPECT_EQ(MeasureText("", font), 0);
  Font bold = font;
  bold.bold = true;
  EXPECT_GT(MeasureText("HIHIHI", bold), MeasureText("HIHIHI", font));
  Font large = font;
  large.size = 40;
  EXPECT_GT(MeasureText("abc", large), MeasureText("abc", font));
  EXPECT_GE(TextHeight(font), font.size);
  EXPECT_GT(MeasureText(std::string("a\xFF\xFEz"), font), 0);  // bad UTF-8 still measures
  Bitmap32 b(MeasureText("HI", font), TextHeight(font), 0);
  DrawText(&b, 0, 0, "HI", font, MakeArgb(255, 255, 255, 255));
  int lit = 0;
  for (Argb p : b.pixels()) lit += p != 0;
  EXPECT_GT(lit, 20);
  EXPECT_NE(FontFamilies("宋体").find("WenQuanYi Micro Hei"), std::string::npos);
  // rfind at position 0 is a starts-with test: DejaVu Sans must lead the list for Tahoma, whereas
  // the Chinese face only has to have its family somewhere in the list.
  EXPECT_EQ(FontFamilies("Tahoma").rfind("DejaVu Sans", 0), 0u);
  RoundRectRegion region{RECT{0, 0, 40, 30}, 10, 10};
  EXPECT_FALSE(region.Contains(0, 0));
  EXPECT_TRUE(region.Contains(5, 5));
  // This point is on the straight part of the top edge, between the rounded corners, so row 0
  // belongs to the region. The point at x = 40 below is outside because the right edge is
  // exclusive.
  EXPECT_TRUE(region.Contains(20, 0));
  EXPECT_FALSE(region.Contains(39, 29));
  EXPECT_FALSE(region.Contains(40, 10));
  Argb color;
  EXPECT_TRUE(ParseColor("#FF102030", &color));
  EXPECT_EQ(color, 0xFF102030u);
  // Eight digits carry alpha first, and an explicit 00 is kept, not replaced by opaque. Six digits
  // have no alpha and get FF, as 102030 does below.
  EXPECT_TRUE(ParseColor("0x00ABCDEF", &color));
  EXPECT_EQ(color, 0x00ABCDEFu);
  EXPECT_TRUE(ParseColor("102030", &color));
  EXPECT_EQ(color, 0xFF102030u);
  EXPECT_FALSE(ParseColor("#12G456", &color));
}

}  // namespace
}  // namespace platform
