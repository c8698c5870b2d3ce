// The recognition engine's exports as a host drives them: parameters of any value, writing
// areas, the caller's user-data buffers and ink of any shape through the whole-writing, the
// multi-line, the real-time, the prediction, the learning and the action entries, on the small
// five-character model of the engine's tests. Every input starts a fresh engine and ends it.
//
// Input: four bytes choose the parameters (type, engine mode, count, lm mode), then operations
// follow until the input ends, each an operation byte and its arguments. Ink comes raw (16-bit
// points, (-1, -1) ending a stroke) or drawn (signed byte steps at a scale, 0x80 lifting the
// pen), so both wild coordinates and pen-like strokes reach the recognizers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "BlobBuilder.h"
#include "FuzzSupport.h"
#include "Penlore.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool Empty() const { return n_ == 0; }
  uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  int32_t I32() { return static_cast<int32_t>(U16() | (static_cast<uint32_t>(U16()) << 16)); }
  std::vector<uint8_t> Bytes(size_t most) {
    const size_t k = std::min(most, n_);
    std::vector<uint8_t> out(p_, p_ + k);
    p_ += k;
    n_ -= k;
    return out;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

constexpr int32_t kTypes[] = {static_cast<int32_t>(0x80000100u),
                              static_cast<int32_t>(0x80000200u),
                              static_cast<int32_t>(0x80000400u),
                              static_cast<int32_t>(0xC0000000u),
                              1,
                              2,
                              3,
                              4,
                              5,
                              6,
                              7};
constexpr int32_t kModes[] = {0x1000, 0x2001, 0x2002, 0x2003, 0x2004};

// Edges of a writing area: the export takes any within 2^20 of the origin, so the list holds
// its limits and pad sizes; past the list comes a 16-bit value (pad coordinates) or, rarely,
// a raw 32-bit one (refused).
constexpr int32_t kEdges[] = {0,     1,       768,           1024,       15000,
                              29000, 1 << 20, (1 << 20) - 1, -(1 << 20), -(1 << 20) + 1,
                              -1,    32767,   -32768};

// A value from the list by the next byte, or a raw 32-bit value past its end.
template <size_t N>
int32_t Pick(Reader& in, const int32_t (&values)[N]) {
  const uint8_t k = in.U8();
  return k < N ? values[k] : in.I32();
}

int32_t Edge(Reader& in) {
  const uint8_t k = in.U8();
  if (k < std::size(kEdges)) return kEdges[k];
  if (k < 0xF0) return static_cast<int16_t>(in.U16());
  return in.I32();
}

// A writing area of edges as above, in the export's order (left, right, top, bottom).
void Area(Reader& in) {
  const int32_t left = Edge(in), right = Edge(in), top = Edge(in), bottom = Edge(in);
  Inkr_SetWritingArea(left, right, top, bottom);
}

// Up to 6,000 points: past both the Chinese part and the English ink capacity.
std::vector<HwrPoint> ReadInk(Reader& in) {
  const uint8_t form = in.U8();
  const size_t count = std::min<size_t>(in.U16(), 6000);
  std::vector<HwrPoint> ink;
  if (form & 1) {
    const int scale = 1 + (in.U8() & 0x3F);
    int x = static_cast<int16_t>(in.U16()), y = static_cast<int16_t>(in.U16());
    for (size_t i = 0; i < count && !in.Empty(); ++i) {
      const uint8_t dx = in.U8(), dy = in.U8();
      if (dx == 0x80) {
        ink.push_back({-1, -1});
        continue;
      }
      x = std::clamp(x + static_cast<int8_t>(dx) * scale, -32768, 32767);
      y = std::clamp(y + static_cast<int8_t>(dy) * scale, -32768, 32767);
      ink.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
    }
  } else {
    for (size_t i = 0; i < count && !in.Empty(); ++i)
      ink.push_back({static_cast<int16_t>(in.U16()), static_cast<int16_t>(in.U16())});
  }
  if (form & 2) ink.push_back({-1, -1});
  return ink;
}

std::vector<uint16_t> ReadText(Reader& in) {
  const size_t count = in.U16() % 2048;
  std::vector<uint16_t> text;
  for (size_t i = 0; i < count && !in.Empty(); ++i) text.push_back(in.U16());
  return text;
}

int Count(size_t n) { return static_cast<int>(n); }

void Lines(Reader& in, bool chinese) {
  const std::vector<HwrPoint> ink = ReadInk(in);
  const int codesMax = 1 + in.U8() * 4;
  // codes holds codesMax + 1; the outputs are exactly as large as the exports may write.
  std::vector<uint16_t> codes(static_cast<size_t>(codesMax) + 1), first(codesMax), last(codesMax);
  std::vector<uint16_t> lineCounts(16);
  uint16_t lines = 0;
  HwrPoint* points = const_cast<HwrPoint*>(ink.data());
  if (chinese) {
    Inkr_RecognizeHZ(points, Count(ink.size()), codes.data(), codesMax, first.data(), last.data(),
                     &lines, lineCounts.data());
  } else {
    Inkr_RecognizeEnglishMultiLine(points, Count(ink.size()), codes.data(), codesMax, first.data(),
                                   last.data(), &lines, lineCounts.data());
  }
}

// Real-time recognition: the mode and the area it needs come first when the input asks, so
// that the points reach the segmenter of every engine mode rather than stopping at a refusal.
void RealTime(Reader& in) {
  const uint8_t setup = in.U8();
  if (setup & 1) Inkr_SetParam(2, Pick(in, kModes));
  if (setup & 2) Area(in);
  Inkr_InitRealTimeRecog();
  const int rounds = 1 + in.U8() % 4;
  for (int r = 0; r < rounds && !in.Empty(); ++r) {
    const std::vector<HwrPoint> ink = ReadInk(in);
    Inkr_ProcessPoints(ink.data(), Count(ink.size()));
    int flags = 0;
    Inkr_UpdateRecogResult(in.U8() % 6, &flags);
    const int room = in.U8();
    std::vector<uint16_t> out(std::max(room, 1));
    int finished = 0;
    Inkr_GetRecogResult(room ? out.data() : nullptr, room, &finished);
  }
  Inkr_ExitRealTimeRecog();
}

void Action(Reader& in, const penlore::testing::Bytes& model) {
  std::vector<HwrPoint> ink = ReadInk(in);
  std::vector<uint16_t> text = ReadText(in);
  ActionParams params{
      Pick(in, kTypes), in.U8(), Pick(in, kModes), 0x3000 + in.U8() % 8, in.U8() % 12,
      nullptr,          0,       ink.data(),       Count(ink.size())};
  ActionWord word{text.data(), Count(text.size())};
  const int room = in.U8();
  std::vector<uint16_t> out(std::max(room, 1));
  int32_t count = room;
  ActionRequest r{};
  r.code = 0x10000001 + in.U8() % 9;
  const uint8_t with = in.U8();
  r.params = with & 1 ? &params : nullptr;
  r.word = with & 2 ? &word : nullptr;
  r.blob1 = with & 4 ? model.data() : nullptr;
  r.blob1Size = Count(model.size());
  r.unit = in.U16();
  r.out = out.data();
  r.count = with & 8 ? &count : nullptr;
  Inkr_Action(&r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const penlore::testing::Bytes blob = penlore::testing::HwrAndLms();
  static const penlore::testing::Bytes model = penlore::testing::FiveCharModel();
  Reader in(data, size);
  if (Inkr_Init(blob.data(), Count(blob.size())) != 0) __builtin_trap();
  Inkr_SetParam(0, Pick(in, kTypes));
  Inkr_SetParam(2, Pick(in, kModes));
  Inkr_SetParam(4, in.U8() % 12);
  Inkr_SetParam(3, 0x3000 + in.U8() % 8);
  // The engine writes to and reads from the caller's user-data buffers until it ends, at the
  // end of the input (a refused second load still leaves the first attached): all are kept.
  std::vector<std::vector<uint8_t>> buffers;
  for (int op = 0; op < 32 && !in.Empty(); ++op) {
    const int kind = in.U8() % 16;
    switch (kind) {
      case 0: {
        std::vector<HwrPoint> ink = ReadInk(in);
        const int outMax = in.U8();
        std::vector<uint16_t> out(std::max(outMax, 1));
        Inkr_Recognize(ink.data(), Count(ink.size()), out.data(), outMax);
        break;
      }
      case 1:
        Lines(in, true);
        break;
      case 2:
        Lines(in, false);
        break;
      case 3: {
        int first = 0, last = 0;
        const int candidate = static_cast<int8_t>(in.U8()), index = static_cast<int8_t>(in.U8());
        Inkr_GetResultPoint(candidate, index, &first, &last);
        break;
      }
      case 4: {
        const std::vector<uint16_t> context = ReadText(in);
        const int outMax = in.U16() % 1100;
        std::vector<uint16_t> out(std::max(outMax, 1));
        Inkr_Predict(context.data(), Count(context.size()), out.data(), outMax);
        break;
      }
      case 5:
        Area(in);
        break;
      case 6: {
        const uint8_t which = in.U8();
        const int32_t value = which & 0x80 ? in.I32()
                              : which & 1  ? Pick(in, kModes)
                                           : Pick(in, kTypes);
        Inkr_SetParam(which % 6, value);
        break;
      }
      case 7:
      case 8: {
        const size_t bytes = in.U16();
        std::vector<uint8_t>& b = buffers.emplace_back(in.Bytes(bytes));
        void* buffer = b.empty() ? nullptr : b.data();
        if (kind == 7) {
          Inkr_LoadUserDict(buffer, Count(b.size()));
        } else {
          Inkr_LoadUserWord(buffer, Count(b.size()));
        }
        break;
      }
      case 9: {
        const std::vector<HwrPoint> ink = ReadInk(in);
        Inkr_LearnChar(ink.data(), Count(ink.size()), in.U16());
        break;
      }
      case 10: {
        const std::vector<uint16_t> word = ReadText(in);
        Inkr_LearnWord(word.data(), Count(word.size()));
        break;
      }
      case 11:
        RealTime(in);
        break;
      case 12:
        Action(in, model);
        break;
      case 13: {
        const int code = in.U16(), outMax = in.U8();
        std::vector<uint16_t> out(std::max(outMax, 1));
        Inkr_GetHomophone(code, out.data(), outMax);
        Inkr_Trad2Simp(code);
        Inkr_Simp2Trad(code);
        break;
      }
      case 14: {
        std::vector<uint16_t> syllable = ReadText(in);
        syllable.resize(std::min<size_t>(syllable.size(), 16));
        syllable.push_back(0);
        uint16_t initial[16] = {}, final_[16] = {}, numbered[16] = {};
        if (py2hz(syllable.data(), nullptr) >= 0) {
          std::vector<uint16_t> out(static_cast<size_t>(py2hz(syllable.data(), nullptr)) + 1);
          py2hz(syllable.data(), out.data());
        }
        py2bz(syllable.data());
        py2monophone(syllable.data(), initial, final_, numbered);
        break;
      }
      default:
        Inkr_Exit();
        Inkr_Init(blob.data(), Count(blob.size()));
        break;
    }
  }
  Inkr_Exit();
  return 0;
}
