/*
 * Exercises a store that keeps learned character pairs in a byte buffer supplied by the caller,
 * and two integer math helpers. Attaching checks the buffer's header, learning writes entries
 * behind it, and lookup lists the successors of a character, youngest first, followed by those
 * from an optional built-in block. Because the state lives in the buffer, the tests read header
 * words and entries straight from the bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "penlore/chinese/ScoreTables.h"
#include "penlore/chinese/UserPairStore.h"

namespace penlore {
namespace {

using ::testing::ElementsAre;

// The index counts 4-byte words: 1 is the capacity, 2 the entry count, 3 the modified mark.
// Entries of 8 bytes start at byte 16.
int32_t Header(const std::vector<uint8_t>& b, int i) {
  int32_t v;
  std::memcpy(&v, b.data() + 4 * i, 4);
  return v;
}
void SetHeader(std::vector<uint8_t>& b, int i, int32_t v) { std::memcpy(b.data() + 4 * i, &v, 4); }

// Attaches a zeroed buffer, which must live as long as the store uses it. Lookup prefills the
// output with 0xFFFF, so zeros after the last match prove that the store cleared the unused slots.
struct Learned {
  std::vector<uint8_t> buf = std::vector<uint8_t>(UserPairStore::kMinBytes, 0);
  UserPairStore store = UserPairStore::Create(nullptr);
  Learned() { store.Attach(buf.data(), static_cast<int32_t>(buf.size())); }
  std::vector<uint16_t> Lookup(uint16_t c, int max = 6) {
    std::vector<uint16_t> out(max, 0xFFFF);
    int n = store.Lookup(c, out.data(), max);
    for (int i = n; i < max; ++i) EXPECT_EQ(out[i], 0) << i;
    out.resize(n);
    return out;
  }
};

TEST(PenloreUserPairStore, AttachInitialisesChecksAndLetsGo) {
  std::vector<uint8_t> fresh(8016, 0);
  UserPairStore store = UserPairStore::Create(nullptr);
  EXPECT_EQ(store.Attach(fresh.data(), 8016), 1);
  EXPECT_EQ(Header(fresh, 1), 1000);
  EXPECT_EQ(Header(fresh, 2), 0);
  EXPECT_EQ(Header(fresh, 3), 0);
  EXPECT_EQ(store.Attach(nullptr, 0), 1);
  EXPECT_FALSE(store.Attached());
  EXPECT_EQ(store.Learn(1, 2), 0);

  // Saved buffers whose header does not describe what they hold are refused.
  struct Case {
    const char* what;
    int32_t size, capacity, count;
    int result;
  } cases[] = {
      {"one byte short", 8015, 0, 0, 0},
      {"a non-zero capacity is kept", 8016, 7, 3, 1},
      {"capacity past the buffer", 8016, 1001, 0, 0},
      {"a larger buffer holds more", 16 + 8 * 1200, 1200, 1200, 1},
      {"negative capacity", 8016, -1, 0, 0},
      {"count past capacity", 8016, 7, 8, 0},
      {"negative count", 8016, 7, -1, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(c.size, 0);
    SetHeader(b, 1, c.capacity);
    SetHeader(b, 2, c.count);
    EXPECT_EQ(store.Attach(b.data(), c.size), c.result) << c.what;
    // The store is reused across the cases, so a refusal must also drop the buffer accepted before
    // it.
    EXPECT_EQ(store.Attached(), c.result == 1) << c.what;
    // A refused buffer keeps its header: the one that is a byte short still has capacity 0, not
    // 1000.
    EXPECT_EQ(Header(b, 1), c.capacity) << c.what;
  }
}

TEST(PenloreUserPairStore, LearningAgesTheOlderSuccessors) {
  Learned l;
  EXPECT_EQ(l.store.Learn('A', 'B'), 1);
  EXPECT_EQ(l.store.Learn('A', 'B'), 1);
  EXPECT_EQ(Header(l.buf, 2), 1);
  EXPECT_EQ(Header(l.buf, 3), 1);  // modified
  int16_t hits;
  // The hit count is the 16-bit value at byte 6 of the first entry; learning the pair twice raised
  // it to 2 without adding an entry.
  std::memcpy(&hits, l.buf.data() + 16 + 6, 2);
  EXPECT_EQ(hits, 2);
  l.store.Learn('A', 'C');
  l.store.Learn('X', 'Y');
  EXPECT_THAT(l.Lookup('A'), ElementsAre('C', 'B'));
  EXPECT_THAT(l.Lookup('A', 1), ElementsAre('C'));
  EXPECT_THAT(l.Lookup('X'), ElementsAre('Y'));
  EXPECT_THAT(l.Lookup('Q'), ElementsAre());
  // Using B again makes it the youngest.
  l.store.Learn('A', 'B');
  EXPECT_THAT(l.Lookup('A'), ElementsAre('B', 'C'));
}

TEST(PenloreUserPairStore, AFullStoreReplacesTheFirstOldestPair) {
  Learned l;
  // 'A' followed by 1000 different characters: the first learned is the oldest.
  for (int i = 0; i < 1000; ++i) l.store.Learn('A', static_cast<uint16_t>(100 + i));
  ASSERT_EQ(Header(l.buf, 2), 1000);
  l.store.Learn('Z', 'z');
  EXPECT_EQ(Header(l.buf, 2), 1000);
  uint16_t first, second;
  // The new pair took over entry 0, where the pair learned first had been.
  std::memcpy(&first, l.buf.data() + 16, 2);
  std::memcpy(&second, l.buf.data() + 18, 2);
  EXPECT_EQ(first, 'Z');
  EXPECT_EQ(second, 'z');
  // A lookup over more matches than it sorts keeps the youngest.
  std::vector<uint16_t> got = l.Lookup('A', 300);
  // 999 pairs still match, but at most 256 come back: successors 1099 down to 844.
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.front(), 100 + 999);
  EXPECT_EQ(got.back(), 100 + 999 - 255);
}

TEST(PenloreUserPairStore, BuiltInSuccessorsFollowTheLearnedOnesOnce) {
  // Keys 'A' and 'B'; the last key only closes the run before it.
  std::vector<uint8_t> block(4 + 4 * 3 + 4 * 3 + 2 * 4);
  // Offsets index the successor list, and a run ends where the next begins: 'A' owns entries 0 to
  // 2, 'B' entry 3. The extra 0x10000 in the first key must not stop 'A' from matching.
  int32_t n = 3, keys[3] = {0x10000 + 'A', 'B', 'C'}, offsets[3] = {0, 3, 4};
  uint16_t succ[4] = {'C', 'D', 'E', 'F'};
  std::memcpy(block.data(), &n, 4);
  std::memcpy(block.data() + 4, keys, 12);
  std::memcpy(block.data() + 16, offsets, 12);
  std::memcpy(block.data() + 28, succ, 8);
  Learned l;
  l.store = UserPairStore::Create(block.data());
  // The replacement store has to be attached anew, as the fixture attached only the earlier one.
  l.store.Attach(l.buf.data(), static_cast<int32_t>(l.buf.size()));
  l.store.Learn('A', 'D');
  l.store.Learn('A', 'X');
  // 'D' is both learned and built in, so it appears once, at its learned place.
  EXPECT_THAT(l.Lookup('A'), ElementsAre('X', 'D', 'C', 'E'));
  EXPECT_THAT(l.Lookup('A', 3), ElementsAre('X', 'D', 'C'));
  EXPECT_THAT(l.Lookup('B'), ElementsAre('F'));
  EXPECT_THAT(l.Lookup('C'), ElementsAre());  // closes the run, has none
  l.store.Attach(nullptr, 0);
  // Built-in successors remain available without a buffer, in block order.
  EXPECT_THAT(l.Lookup('A'), ElementsAre('C', 'D', 'E'));
}

TEST(PenloreScoreTables, LogAddAndScaledSqrt) {
  using chinese::LogAdd;
  using chinese::ScaledSqrt;
  // The results fit natural logarithms scaled by 4096: equal inputs add 4096 * ln 2, about 2839.
  // From a gap of 32768 on, the larger input is returned unchanged.
  EXPECT_EQ(LogAdd(0, 0), 2839);
  EXPECT_EQ(LogAdd(0, -32768), 0);
  EXPECT_EQ(LogAdd(0, -32760), 1);
  EXPECT_EQ(LogAdd(-8, 0), 2835);
  EXPECT_EQ(LogAdd(INT32_MAX, INT32_MAX), INT32_MAX);
  // INT32_MIN acts as the log of zero. The first value lies exactly 32768 above it, and for 0 and
  // above the difference no longer fits in an int32.
  for (int32_t x : {-2147450880, -5, 0, 4096, INT32_MAX}) {
    EXPECT_EQ(LogAdd(x, INT32_MIN), x) << x;
    EXPECT_EQ(LogAdd(INT32_MIN, x), x) << x;
  }
  // The root is 16 * sqrt(n), rounded to nearest and capped at 512: n = 2 gives 22.6, hence 23.
  struct Case {
    uint32_t n;
    int32_t root;
  } cases[] = {{0, 0}, {1, 16}, {2, 23}, {3, 28}, {1023, 512}, {1024, 512}, {0xFFFFFFFFu, 512}};
  for (const Case& c : cases) EXPECT_EQ(ScaledSqrt(c.n), c.root) << c.n;
}

}  // namespace
}  // namespace penlore
