#pragma once
// Model blobs for the engine API's tests: sections around the five-character classifier model.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ModelBuilder.h"
#include "NgramWriter.h"

namespace penlore::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Section(const std::string& tag, const Bytes& payload, int32_t length) {
  Bytes out(tag.begin(), tag.end());
  out.push_back('\n');
  uint8_t l[4];
  std::memcpy(l, &length, 4);
  out.insert(out.end(), l, l + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes Section(const std::string& tag, const Bytes& payload) {
  return Section(tag, payload, static_cast<int32_t>(payload.size()));
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The classifier sections (gmm, hmm, geo) of the five drawn characters.
inline const ModelWriter& FiveCharWriter() {
  static const ModelWriter writer = [] {
    ModelBuilder b;
    for (const DrawnChar& c : FiveCharacters()) b.Add(c.code, c.ink);
    return b.Build();
  }();
  return writer;
}
inline const Bytes& FiveCharModel() { return FiveCharWriter().bytes(); }

// A bigram: the fallback (code 1) and 一, which 二 follows.
inline Bytes Bigram(int32_t weight2 = 2) {
  return Model(2, -60, weight2,
               {{{0, 0, 0, 0}}, {{1, -50, 0, 0}, {0x4E00, -10, 0, 1}}, {{0x4E8C, -1, 0, 0}}});
}
inline Bytes LanguageModels() { return Section("lms", Section("chn", Bigram())); }
inline Bytes HwrAndLms() { return Section("hwr", FiveCharModel()) + LanguageModels(); }

}  // namespace penlore::testing
