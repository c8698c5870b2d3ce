#include "FontSkeleton.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace penlore::bench {
namespace {

constexpr int kPixels = 128;  // the em square drawn, in pixels
constexpr double kUnits = 1024.0 / kPixels;

// The eight neighbours, clockwise from north, as the thinning counts them.
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

int Neighbours(const Bitmap& b, int x, int y) {
  int n = 0;
  for (int k = 0; k < 8; ++k) n += b.At(x + kDx[k], y + kDy[k]);
  return n;
}

}  // namespace

void Thin(Bitmap* b) {
  std::vector<int> clear;
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      clear.clear();
      for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x) {
          if (!b->At(x, y)) continue;
          bool p[8];
          for (int k = 0; k < 8; ++k) p[k] = b->At(x + kDx[k], y + kDy[k]);
          const int n = Neighbours(*b, x, y);
          int rises = 0;
          for (int k = 0; k < 8; ++k) rises += !p[k] && p[(k + 1) % 8];
          if (n < 2 || n > 6 || rises != 1) continue;
          // p[0] north, p[2] east, p[4] south, p[6] west.
          const bool keep = pass == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                                      : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]);
          if (!keep) clear.push_back(y * b->width + x);
        }
      for (int i : clear) b->bits[i] = 0;
      changed = changed || !clear.empty();
    }
  }
}

std::vector<tools::Polyline> TraceSkeleton(const Bitmap& b, int minPixels, bool leftToRight) {
  const int w = b.width, h = b.height;
  std::vector<uint8_t> used(b.bits.size(), 0);
  auto junction = [&](int x, int y) { return Neighbours(b, x, y) >= 3; };
  std::vector<tools::Polyline> lines;
  // Walks from (x, y) as straight on as the skeleton allows; junctions stay open to later
  // lines, so a line passes through a crossing as a pen does.
  auto walk = [&](int x, int y) {
    std::vector<std::pair<int, int>> path = {{x, y}};
    if (!junction(x, y)) used[y * w + x] = 1;
    double dx = 0, dy = 0;
    for (int steps = 0; steps < w * h; ++steps) {
      int best = -1;
      double bestTurn = 1e9;
      for (int k = 0; k < 8; ++k) {
        const int nx = x + kDx[k], ny = y + kDy[k];
        if (!b.At(nx, ny) || used[ny * w + nx]) continue;
        if (std::find(path.begin(), path.end(), std::make_pair(nx, ny)) != path.end()) continue;
        const double len = std::hypot(kDx[k], kDy[k]);
        // Straight on is best; direct neighbours before diagonal ones at a tie.
        const double turn =
            (dx == 0 && dy == 0 ? 0 : -(kDx[k] * dx + kDy[k] * dy) / len) + len * 1e-3;
        if (turn < bestTurn) bestTurn = turn, best = k;
      }
      if (best < 0) break;
      x += kDx[best], y += kDy[best];
      path.push_back({x, y});
      if (!junction(x, y)) used[y * w + x] = 1;
      // The direction over the last few pixels.
      const auto& from = path[path.size() > 4 ? path.size() - 5 : 0];
      const double len = std::hypot(x - from.first, y - from.second);
      if (len > 0) dx = (x - from.first) / len, dy = (y - from.second) / len;
    }
    if (static_cast<int>(path.size()) < minPixels) return;
    // The centre line, not the pixel staircase: each inner point averaged with two pixels
    // either side.
    tools::Polyline line;
    const int n = static_cast<int>(path.size());
    for (int i = 0; i < n; ++i) {
      const int from = std::max(0, i - 2), to = std::min(n - 1, i + 2);
      const int reach = std::min(i - from, to - i);
      double sx = 0, sy = 0;
      for (int k = i - reach; k <= i + reach; ++k) sx += path[k].first, sy += path[k].second;
      line.push_back({sx / (2 * reach + 1), sy / (2 * reach + 1)});
    }
    lines.push_back(std::move(line));
  };
  // Line ends first, then whatever is left (closed loops), in the same order.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<int, int>> starts;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (b.At(x, y) && !used[y * w + x] && (round == 1 || Neighbours(b, x, y) == 1))
          starts.push_back({x, y});
    const int band = leftToRight ? h + 1 : std::max(1, h / 10);
    std::stable_sort(starts.begin(), starts.end(), [&](const auto& a, const auto& c) {
      return a.second / band != c.second / band ? a.second / band < c.second / band
                                                : a.first < c.first;
    });
    for (const auto& [x, y] : starts)
      if (!used[y * w + x] && (round == 1 ? !junction(x, y) : true)) walk(x, y);
  }
  return lines;
}

struct FontSkeleton::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

FontSkeleton::FontSkeleton(const std::string& fontFile, bool leftToRight)
    : face_(std::make_unique<Face>()), leftToRight_(leftToRight) {
  if (FT_Init_FreeType(&face_->library) != 0) throw tools::DataError("FreeType did not start");
  if (FT_New_Face(face_->library, fontFile.c_str(), 0, &face_->face) != 0 ||
      FT_Set_Pixel_Sizes(face_->face, 0, kPixels) != 0) {
    FT_Done_FreeType(face_->library);
    throw tools::DataError("cannot read the font " + fontFile);
  }
}

FontSkeleton::~FontSkeleton() {
  FT_Done_Face(face_->face);
  FT_Done_FreeType(face_->library);
}

tools::CharStrokes FontSkeleton::Strokes(uint32_t code) {
  tools::CharStrokes out;
  out.code = code;
  FT_Face f = face_->face;
  if (FT_Get_Char_Index(f, code) == 0 || FT_Load_Char(f, code, FT_LOAD_RENDER) != 0) return out;
  const FT_Bitmap& g = f->glyph->bitmap;
  if (g.pixel_mode != FT_PIXEL_MODE_GRAY) return out;  // a face's own bitmaps are not drawn
  // A pixel of margin all round, so that the thinning sees every edge.
  Bitmap b;
  b.width = static_cast<int>(g.width) + 2;
  b.height = static_cast<int>(g.rows) + 2;
  b.bits.assign(static_cast<size_t>(b.width) * b.height, 0);
  for (int y = 0; y < static_cast<int>(g.rows); ++y)
    for (int x = 0; x < static_cast<int>(g.width); ++x)
      b.bits[(y + 1) * b.width + x + 1] = g.buffer[y * g.pitch + x] >= 128;
  Thin(&b);
  const double left = f->glyph->bitmap_left - 1, top = f->glyph->bitmap_top + 1;
  for (tools::Polyline& line : TraceSkeleton(b, 4, leftToRight_)) {
    for (tools::Point2& p : line) p = {(left + p.x) * kUnits, (top - p.y) * kUnits};
    out.strokes.push_back(std::move(line));
  }
  return out;
}

double FontSkeleton::Advance(uint32_t code) {
  FT_Face f = face_->face;
  if (FT_Get_Char_Index(f, code) == 0 || FT_Load_Char(f, code, FT_LOAD_DEFAULT) != 0) return 0;
  return f->glyph->advance.x / 64.0 * kUnits;
}

}  // namespace penlore::bench
