// The language models of the generated Penlore.dat, as the engine's model set reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "penlore/ModelSection.h"
#include "penlore/chinese/LMSet.h"

namespace penlore {
namespace {

// Walks the sections of the model file to the one tagged lms, loads its payload into an LMSet, and
// checks that a common character pair outscores a rare one and that prediction offers the common
// successor.
constexpr uint16_t kZhong = 0x4E2D, kGuo = 0x56FD, kRare = 0x9F98;

TEST(PenloreGeneratedLms, ModelsLoadAndKnowCommonWords) {
  std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
  const std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* data = reinterpret_cast<const uint8_t*>(blob.data());
  SectionView s{};
  int64_t pos = 0;
  bool found = false;
  // Each section's end is the offset of the next, and a file without the tag leaves found false.
  while (!found && pos < static_cast<int64_t>(blob.size())) {
    ASSERT_TRUE(ReadSection(data, static_cast<int64_t>(blob.size()), pos, &s));
    found = TagIs(s, "lms");
    pos = s.end;
  }
  ASSERT_TRUE(found);
  chinese::LMSet set;
  ASSERT_EQ(set.Load(s.payload, s.length), 1);
  ASSERT_NE(set.Model(0), nullptr);
  ASSERT_NE(set.Model(2), nullptr);

  // Both pairs start from state 0 and share their first character, so only the second can separate
  // the totals.
  auto score = [&set](uint16_t second) {
    uint32_t state = 0;
    return set.Score(&state, kZhong) + set.Score(&state, second);
  };
  EXPECT_GT(score(kGuo), score(kRare));
  uint32_t state = 0;
  set.Score(&state, kZhong);
  uint16_t codes[5];
  int scores[5];
  const int n = set.Predict(&state, codes, scores, 5);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::find(codes, codes + n, kGuo), codes + n) << "国 among the first five after 中";
}

}  // namespace
}  // namespace penlore
