// Rule filters: the stroke rules that rule characters out by their stroke structure, and the
// geometry scores with their position rules within a text line.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "EngineInternal.h"

namespace penlore {
namespace {

// Half-width and full-width forms share one rule.
uint32_t Folded(uint32_t code) { return code >= 0xFF01 && code <= 0xFF5D ? code - 0xFEE0 : code; }

bool Chinese(uint32_t code) { return code >= 0x4E00 && code <= 0x9FA5; }

int Height(const HwrBox& b) { return b.maxY - b.minY; }
int Width(const HwrBox& b) { return b.maxX - b.minX; }

// Boxes that merely touch count as overlapping.
bool OverlapX(const HwrBox& a, const HwrBox& b) { return a.minX <= b.maxX && b.minX <= a.maxX; }

// The most strokes a writer uses for each character with a rule.
struct StrokeLimit {
  uint32_t code;
  int most;
};
// Looked up by folded code, so U+FF11 becomes 0x31 and uses the entry for '1'.
constexpr StrokeLimit kStrokeLimits[] = {
    {'(', 1}, {')', 1}, {',', 1},    {'/', 1},    {'<', 1},    {'>', 1},    {'{', 1},    {'}', 1},
    {'2', 1}, {'3', 1}, {'6', 1},    {'9', 1},    {'O', 1},    {'S', 1},    {'U', 1},    {'V', 1},
    {'o', 1}, {'s', 1}, {'v', 1},    {'l', 1},    {0xFE64, 1}, {0xFE65, 1}, {0x4E00, 1}, {'1', 2},
    {'4', 2}, {'5', 2}, {'7', 2},    {'=', 2},    {':', 2},    {';', 2},    {'?', 2},    {'D', 2},
    {'L', 2}, {'M', 2}, {'N', 2},    {'P', 2},    {'Q', 2},    {'T', 2},    {'W', 2},    {'Z', 2},
    {'a', 2}, {'b', 2}, {'d', 2},    {'g', 2},    {'h', 2},    {'i', 2},    {'j', 2},    {'m', 2},
    {'n', 2}, {'p', 2}, {'q', 2},    {'r', 2},    {'t', 2},    {'u', 2},    {'w', 2},    {'y', 2},
    {'z', 2}, {'f', 2}, {0x4E86, 2}, {0x513F, 2}, {'A', 3},    {'B', 3},    {'F', 3},    {'H', 3},
    {'I', 3}, {'K', 3}, {'R', 3},    {'Y', 3},    {'k', 3},
};

// True when the ink cannot be the character of this code.
bool RuledOut(uint32_t code, const StrokeSummary& s) {
  const int n = s.strokes;
  const uint32_t c = Folded(code);
  switch (c) {
    case '!': {
      if (n != 2) return true;
      // The taller box is taken as the bar, the first one on a tie, so the dot may be drawn before
      // or after it.
      int tall = Height(s.boxes[0]) >= Height(s.boxes[1]) ? 0 : 1;
      // The bar must end above the dot.
      return s.last[tall].y >= s.boxes[1 - tall].minY;
    }
    case '-':
    case '_':
      return n > 1 || Height(s.box) > Width(s.box);
    case '.':
      return n > 2 || (n == 2 && !OverlapX(s.boxes[0], s.boxes[1]));
    case '0':
      return n > 1 || (n == 1 && Height(s.box) > 2 * Width(s.box));
    default:
      // A code without an entry is not ruled out.
      for (const StrokeLimit& limit : kStrokeLimits)
        if (limit.code == c) return n > limit.most;
      return false;
  }
}

bool IsQuestion(uint32_t c) { return Folded(c) == '?'; }
bool IsColonForm(uint32_t c) { return Folded(c) == ':' || Folded(c) == ';'; }

// Penalties add up, and stop at INT32_MAX instead of wrapping to a negative distance.
void Penalise(int32_t* d) { *d = d[0] > INT32_MAX - kPenalty ? INT32_MAX : *d + kPenalty; }

// The codes trade places; the distances stay where they are.
void SwapFirstTwo(uint32_t* codes, int n, bool (*first)(uint32_t), bool (*second)(uint32_t)) {
  if (n >= 2 && first(codes[0]) && second(codes[1])) std::swap(codes[0], codes[1]);
}

}  // namespace

// Raises distances without sorting the list. The swaps come after the first penalties and move
// codes alone, so a code moved to the front takes over the distance there, penalty included.
void StrokeRuleFilter(const StrokeSummary& s, uint32_t* codes, int32_t* distances, int n) {
  for (int i = 0; i < n; ++i)
    if (RuledOut(codes[i], s)) Penalise(&distances[i]);
  // With one stroke, U+3001 goes ahead of U+00B7, U+4E86 ahead of U+4E01 and '7' ahead of '?'.
  // Marks that need a separate dot are then penalised.
  if (s.strokes == 1) {
    SwapFirstTwo(
        codes, n, [](uint32_t c) { return c == 0xB7; }, [](uint32_t c) { return c == 0x3001; });
    SwapFirstTwo(
        codes, n, [](uint32_t c) { return c == 0x4E01; }, [](uint32_t c) { return c == 0x4E86; });
    SwapFirstTwo(codes, n, IsQuestion, [](uint32_t c) { return Folded(c) == '7'; });
    for (int i = 0; i < n; ++i)
      if (IsQuestion(codes[i]) || codes[i] == 0xFF01 || IsColonForm(codes[i]))
        Penalise(&distances[i]);
  } else if (s.strokes == 2) {
    SwapFirstTwo(
        codes, n, [](uint32_t c) { return Folded(c) == '7'; }, IsQuestion);
    // With two strokes, a dotted mark among the candidates counts against the symbols usually
    // drawn in one.
    bool dotted = false;
    for (int i = 0; i < n; ++i)
      dotted |= IsQuestion(codes[i]) || IsColonForm(codes[i]) || codes[i] == 0xFF01;
    if (dotted) {
      static const char kOneStroke[] = "01237I()-_/,CLOSUVZclosuvz";
      for (int i = 0; i < n; ++i) {
        uint32_t c = Folded(codes[i]);
        // strchr also matches the terminating zero, hence the test for c != 0.
        if (c == 0x3001 || (c < 128 && c != 0 && std::strchr(kOneStroke, static_cast<int>(c))))
          Penalise(&distances[i]);
      }
    }
  }
  // A run of symbols whose distance keeps rising is trusted only for its first levels.
  int rises = 0;
  bool started = false;
  int32_t level = 0;
  for (int i = 0; i < n; ++i) {
    // Chinese characters and penalised entries neither count as rises nor set the level. For 10,
    // 20, 20, 30, 40 the rises are at 20, 30 and 40, so 40 and the symbols after it get the
    // penalty.
    if (Chinese(codes[i]) || distances[i] >= kPenalty) continue;
    if (started && distances[i] > level) ++rises;
    if (!started || distances[i] > level) level = distances[i];
    started = true;
    if (rises >= 3) Penalise(&distances[i]);
  }
}

namespace {

// 256 times the natural logarithm; the logarithm of 0 is -12,800.
int32_t FixedLog(int64_t v) {
  return v <= 0 ? -12800
                : static_cast<int32_t>(std::lround(256.0 * std::log(static_cast<double>(v))));
}

// The uncovered share of the width, 0-255, is weighted by its square root.
const uint8_t* GapMapping() {
  // Built once, on first use. Entry 64 is sqrt(64 / 255) * 255, about 127.75, stored as 128.
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[i] = static_cast<uint8_t>(std::lround(std::sqrt(i / 255.0) * 255));
    return t;
  }();
  return table.data();
}

bool IsQuote(uint32_t c) {
  uint32_t f = Folded(c);
  return f == '\'' || f == '"' || f == '`' || (c >= 0x2018 && c <= 0x201D);
}
bool IsBracket(uint32_t c) {
  uint32_t f = Folded(c);
  return f == '(' || f == ')' || f == '[' || f == ']' || f == '{' || f == '}' || f == '+';
}

// Position rules of a text line: penalty for characters out of their place.
void GeoRuleFilter(const HwrPoint* p, int n, int c, int H, const uint32_t* codes,
                   int32_t* distances, int count) {
  HwrBox b = HwrPointsBox(p, n);
  int h = b.maxY - b.minY, w = b.maxX - b.minX, middle = (b.minY + b.maxY) / 2;
  for (int i = 0; i < count; ++i) {
    uint32_t f = Folded(codes[i]);
    // y grows downward, so a middle below c in value lies above the line's centre. With H = 90,
    // these are out: quotes taller than 60 or starting below the centre, brackets under 45, commas
    // over 81 or more than 15 above the centre, dashes narrower than 30, full stops over 45 or
    // above the centre, and capitals or digits 1-9 shorter than 30.
    bool out = false;
    if (IsQuote(codes[i]))
      out = 3 * h > 2 * H || b.minY > c;
    else if (IsBracket(codes[i]))
      out = 2 * h < H;
    else if (f == ',')
      out = 10 * h > 9 * H || middle < c - H / 6;
    else if (f == '-' || f == '_')
      out = 3 * w < H;
    else if (f == '.' || codes[i] == 0x3002)
      out = 2 * h > H || middle < c;
    else if ((f >= 'A' && f <= 'Z') || (f >= '1' && f <= '9'))
      out = 3 * h < H;
    if (out) Penalise(&distances[i]);
  }
}

}  // namespace

// Lengths are in units of 1/128 of height: 50 below the centre at height 100 gives 64. height
// divides, so it must not be 0. Features a dot does not set stay zero.
void GeoFeatures(const HwrPoint* p, int n, int center, int height, int16_t* f) {
  std::memset(f, 0, sizeof(int16_t) * kGeoFeatures);
  HwrBox b = HwrPointsBox(p, n);
  auto scaled = [&](int64_t v) { return Clamp16(v * 128 / height); };
  f[2] = scaled((b.minY + b.maxY) / 2 - center);
  f[3] = scaled(b.minY - center);
  f[4] = scaled(b.maxY - center);
  if (n <= 2) return;  // a dot tells its position only
  int w = b.maxX - b.minX + 1, h = b.maxY - b.minY + 1;
  f[0] = scaled(h);
  f[1] = scaled(w);
  f[5] = scaled(std::max(w, h) + std::min(w, h) / 2);
  // 1774 is FixedLog(1024), so a square box gives 0 and one twice as wide gives 1952 - 1774 = 178.
  f[6] = Clamp16(FixedLog(int64_t{w} * 1024 / h) - 1774);
  // Coverage over at most 256 columns of the width.
  const int bins = std::min(w, 256);
  uint8_t covered[256] = {};
  // Maps offsets 0 to w - 1 onto bins 0 to bins - 1: at width 512 an offset of 100 falls in bin
  // 50.
  auto bin = [&](int x) { return static_cast<int>(int64_t{x - b.minX} * bins / w); };
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    // Joins a point to the one before it so sparse points leave no holes; after a pen-up it starts
    // afresh, so a gap between strokes stays uncovered.
    int a = (i > 0 && !IsPenUp(p[i - 1])) ? p[i - 1].x : p[i].x;
    for (int k = bin(std::min<int>(a, p[i].x)); k <= bin(std::max<int>(a, p[i].x)); ++k)
      covered[k] = 1;
  }
  int uncovered = 0;
  for (int k = 0; k < bins; ++k) uncovered += !covered[k];
  // 64 of 256 columns uncovered gives 63, which the table turns into 127.
  f[7] = GapMapping()[std::clamp(uncovered * 255 / bins, 0, 255)];
}

int EngineGeoScore(EngineState* e, const HwrPoint* points, int count, int center, int height,
                   uint32_t* codes, int32_t* distances, int n) {
  const ClassifierModel* geo = e ? e->slots[kGeoSlot] : nullptr;
  if (!geo || !points || count <= 0 || height <= 0 || !codes || !distances || n <= 0) return 0;
  int16_t raw[kGeoFeatures];
  GeoFeatures(points, count, center, height, raw);
  ArenaScope scope(e->arena);
  int len = geo->InputLength();
  int16_t* x = raw;
  if (geo->xf.present) {
    x = e->arena.AllocArray<int16_t>(geo->xf.rows);
    if (!x) return 0;
    ApplyTransform(*geo, raw, x);
  }
  for (int i = 0; i < n; ++i) {
    int cls = geo->FindClass(codes[i]);
    // A code the model does not list is scored with the catch-all class; without that class too,
    // the distance stays kUnknownDistance.
    if (cls < 0) cls = geo->FindClass(kCatchAllCode);
    distances[i] = kUnknownDistance;
    if (cls < 0) continue;
    int run = Rd32(geo->classes + 12 * cls + 8);
    int from = run == 0 ? 0 : RdU16(geo->runEnds + 2 * (run - 1)),
        to = RdU16(geo->runEnds + 2 * run);
    // Keeps the smallest distance over the lists of the class's run. The score's sign is flipped
    // so that a higher score means a smaller distance; an empty run keeps kUnknownDistance.
    for (int p = from; p < to; ++p) {
      int64_t s = ListScore(*geo, x, geo->codes + int64_t{p} * geo->cb.subVectors, nullptr);
      distances[i] = std::min(distances[i], Clamp32(-s / len));
    }
  }
  // Runs last, because the loop above overwrites the distances and would erase its penalties.
  GeoRuleFilter(points, count, center, height, codes, distances, n);
  return n;
}

}  // namespace penlore
