#pragma once
// Writes n-gram models in the engine's binary layout for the language-model tests.
#include <cstdint>
#include <cstring>
#include <vector>

namespace penlore {
namespace {

struct E {
  uint16_t code;
  int8_t score, backoff;
  uint32_t link;
};

// Writes a model in the engine's n-gram layout.
inline std::vector<uint8_t> Model(int32_t n, int32_t floor, int32_t weight2,
                                  const std::vector<std::vector<E>>& tables) {
  std::vector<uint8_t> out;
  auto put32 = [&out](int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  };
  put32(n);
  put32(floor);
  put32(weight2);
  for (const auto& t : tables) put32(static_cast<int32_t>(t.size()));
  for (const auto& t : tables) {
    for (const E& e : t) {
      uint8_t b[8];
      std::memcpy(b, &e.code, 2);
      std::memcpy(b + 2, &e.score, 1);
      std::memcpy(b + 3, &e.backoff, 1);
      std::memcpy(b + 4, &e.link, 4);
      out.insert(out.end(), b, b + 8);
    }
  }
  return out;
}

// One "lms" section: the tag line, the int32 length and the payload.
inline std::vector<uint8_t> LmsSection(const char* tag, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(tag, tag + std::strlen(tag));
  out.push_back('\n');
  const int32_t length = static_cast<int32_t>(payload.size());
  uint8_t b[4];
  std::memcpy(b, &length, 4);
  out.insert(out.end(), b, b + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace
}  // namespace penlore
