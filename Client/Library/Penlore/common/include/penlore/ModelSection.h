#pragma once
// One section of model data: a tag ended by a line feed, an int32 little-endian length and the
// payload. The classifier, the model blob walk and the language models read them alike.
#include <cstdint>

namespace penlore {

inline constexpr int kMaxTagLength = 16;

struct SectionView {
  const uint8_t* tag;
  int tagLength;
  const uint8_t* payload;
  int32_t length;
  int64_t end;  // offset of the byte after the payload
};

// Reads the section at pos of data[0, size). false when the tag has no line feed within
// kMaxTagLength bytes, or the length is missing, negative or runs past the data.
bool ReadSection(const uint8_t* data, int64_t size, int64_t pos, SectionView* out);

// The tag's first three characters are name's.
bool TagIs(const SectionView& s, const char* name);

}  // namespace penlore
