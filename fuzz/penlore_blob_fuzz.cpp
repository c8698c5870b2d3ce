// The recognition engine's model blob: the section walk, the classifier model reader and the
// language-model binding, then what a host does with an engine that took the blob (Chinese
// writing in the single-character and sentence modes, the lines export, prediction and
// learning), so the tables a blob brings are used as well as read. The seeds are the engine
// tests' five-character model with its language models, and its sections alone.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ModelBuilder.h"
#include "Penlore.h"

namespace {

std::vector<HwrPoint> Ink(int index) {
  std::vector<HwrPoint> out;
  const std::vector<penlore::testing::DrawnChar> chars = penlore::testing::FiveCharacters();
  for (const penlore::HwrPoint& p : chars[static_cast<size_t>(index) % chars.size()].ink)
    out.push_back({p.x, p.y});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<HwrPoint> first = Ink(0), two = [] {
    std::vector<HwrPoint> ink = Ink(1), next = Ink(2);
    for (HwrPoint& p : next)
      if (p.x != -1) p.x = static_cast<int16_t>(p.x + 120);
    ink.insert(ink.end(), next.begin(), next.end());
    return ink;
  }();
  // The blob stays the caller's until the engine ends; a copy of exactly its size, so a read
  // past it is caught.
  std::vector<uint8_t> blob(data, data + size);
  if (Inkr_Init(blob.data(), static_cast<int>(blob.size())) != 0) return 0;
  std::vector<uint8_t> user(64 * 1024);
  Inkr_LoadUserDict(user.data(), static_cast<int>(user.size()));
  for (const int mode : {0x1000, 0x2001, 0x2002, 0x2003}) {
    Inkr_SetParam(2, mode);
    Inkr_SetWritingArea(0, 1000, 0, 400);
    const std::vector<HwrPoint>& ink = mode == 0x1000 ? first : two;
    uint16_t out[256];
    Inkr_Recognize(const_cast<HwrPoint*>(ink.data()), static_cast<int>(ink.size()), out, 256);
    int from = 0, to = 0;
    Inkr_GetResultPoint(0, 0, &from, &to);
  }
  uint16_t codes[65], firsts[64], lasts[64], counts[16], lines = 0;
  Inkr_RecognizeHZ(const_cast<HwrPoint*>(two.data()), static_cast<int>(two.size()), codes, 64,
                   firsts, lasts, &lines, counts);
  const uint16_t context[] = {0x4E00, 0x4E8C, 0x4E09};
  uint16_t next[32];
  Inkr_Predict(context, 3, next, 32);
  Inkr_LearnChar(first.data(), static_cast<int>(first.size()), 0x4E00);
  Inkr_Exit();
  return 0;
}
