// The compressed dictionary: lists written by EnDictWriter and read back through every id, and
// damaged blobs that the loader must refuse.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "penlore/english/EnDict.h"

namespace penlore::english {
namespace {

// Builds word lists, writes them to a blob in memory, loads that blob and checks the lookups
// against the list. Load and Word wrap the two steps that the tests share: blob to header, then id
// to text. Ids start at 3, so a dictionary of n words answers to 3 through n + 2. The lookup tests
// go from id to word and back, then walk the same data node by node. The last test finds each
// field of a small good blob with LayoutOf, damages one at a time and expects the loader to return
// -3.
std::vector<std::string> FixtureWords() {
  std::vector<std::string> w = {"a",
                                "an",
                                "and",
                                "andes",
                                "nation",
                                "station",
                                "ration",
                                "creation",
                                "relation",
                                "don't",
                                "o'clock",
                                "e.g.",
                                "St.",
                                ".",
                                "internationalization",
                                "pneumonoultramicroscopicsilic"};
  for (char c = 'a'; c < 'a' + 8; ++c) w.push_back(std::string("k") + c);  // 8 leaves
  // "don't" also starts with d, but its second letter lies within a to p, so d keeps exactly the
  // 16 children that NodesWalkLikeATrie counts.
  for (char c = 'a'; c < 'a' + 16; ++c) {                                  // 16 sub-lists
    w.push_back(std::string("d") + c);
    w.push_back(std::string("d") + c + "s");
  }
  // Enough bulk for references of every width (short, shared, two bytes, absolute).
  for (int i = 0; i < 9000; ++i) {
    std::string s = "x";
    // The remainder is written as four base-26 digits, lowest first: i = 1 gives 7919, digits 15,
    // 18, 11, 0, so "xpsla", and then "ed". 7919 shares no factor with 26, so all 9000 stems
    // differ.
    for (int k = i * 7919 % 456976; s.size() < 5; k /= 26) s += static_cast<char>('a' + k % 26);
    s += i % 3 == 0 ? "ing" : i % 3 == 1 ? "ed" : "";
    w.push_back(s);
  }
  return w;
}

struct Loaded {
  DictHeader d;
  int rc = 0;
  size_t left = 0;
};

// Callers may pass a temporary blob, and the stream ends with this function, so the header must
// stay usable without either. A stream that could not be made counts as a refusal, -3.
void Load(const std::vector<uint8_t>& blob, Loaded* out) {
  auto s = MemStream::Create(blob.data(), blob.size());
  out->rc = s ? bcd_Load(&out->d, s.get()) : -3;
  out->left = s ? s->Remaining() : 0;
}

std::string Word(const DictHeader& d, uint32_t id) {
  char buf[kDictMaxWord];
  // The conversion to std::string copies the text before buf goes out of scope.
  return bcd_GetWord(&d, id, buf, kDictMaxWord);
}

TEST(EnDict, EveryIdDecodesAndComesBack) {
  const std::vector<std::string> words = FixtureWords();
  // Entry 15 is the longest word, 29 letters; the writer test shows that 30 are refused. Words
  // inserted before it would shift the index.
  ASSERT_EQ(words[15].size(), 29u);
  std::string error;
  const std::vector<uint8_t> blob = EnDictWriter::Write(words, &error);
  ASSERT_FALSE(blob.empty()) << error;
  // The magic is the blob's last two bytes, high byte first.
  EXPECT_EQ(blob[blob.size() - 2] * 256 + blob.back(), kDictMagic);
  Loaded l;
  Load(blob, &l);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.left, 0u);
  const std::set<std::string> want(words.begin(), words.end());
  ASSERT_EQ(l.d.wordCount, want.size());
  std::set<std::string> got;
  for (uint32_t id = 3; id < l.d.wordCount + 3; ++id) {
    const std::string w = Word(l.d, id);
    ASSERT_FALSE(w.empty()) << id;
    EXPECT_EQ(bcd_GetWordid(&l.d, w.c_str()), static_cast<int>(id)) << w;
    got.insert(w);
  }
  // As many ids as there are wanted words, and equal sets, mean that no id repeats a word.
  EXPECT_EQ(got, want);
  // These miss in different ways: "x" is only a prefix of stored words, "andy" leaves the trie at
  // its last letter, and "internationalizations" runs on past the end of a stored word.
  for (const char* absent : {"zz", "andy", "anda", "x", "internationalizations", ""})
    EXPECT_EQ(bcd_GetWordid(&l.d, absent), -1) << absent;
}

TEST(EnDict, NodesWalkLikeATrie) {
  std::string error;
  Loaded l;
  Load(EnDictWriter::Write(FixtureWords(), &error), &l);
  ASSERT_EQ(l.rc, 0);
  DictNode kids[100];
  // On a miss it records a failure and returns the node it was given, so the walk can go on.
  auto child = [&](DictNode n, char c) {
    const int k = bcd_Children(&l.d, &n, kids, 100);
    for (int i = 0; i < k; ++i)
      if (kids[i].character == static_cast<uint8_t>(c)) return kids[i];
    ADD_FAILURE() << "no child " << c;
    return n;
  };
  const DictNode root = bcd_Root(&l.d);
  const DictNode c = child(root, 'k');
  EXPECT_EQ(bcd_Children(&l.d, &c, kids, 100), 8);
  const DictNode d = child(root, 'd');
  EXPECT_EQ(bcd_Children(&l.d, &d, kids, 100), 16);
  EXPECT_EQ(bcd_Children(&l.d, &d, kids, 5), 5);  // never more than asked
  // "an" is a word that prefixes "and"; "andes" ends in a leaf chain.
  const DictNode n = child(child(root, 'a'), 'n');
  EXPECT_TRUE(bcd_IsWord(&n));
  DictNode chain = child(child(child(child(root, 'a'), 'n'), 'd'), 'e');
  EXPECT_FALSE(bcd_IsWord(&chain));
  EXPECT_TRUE(bcd_HasChildren(&chain));
  chain = child(chain, 's');
  EXPECT_TRUE(bcd_IsWord(&chain));
  EXPECT_FALSE(bcd_HasChildren(&chain));
  // Depth counts the letters from the root, five for "andes".
  EXPECT_EQ(chain.depth, 5);
  // Ranges nest: every child's ids lie inside its parent's.
  const int k = bcd_Children(&l.d, &root, kids, 100);
  for (int i = 0; i < k; ++i) {
    EXPECT_GE(kids[i].firstId, root.firstId);
    // A lastId of -1 gives no upper end to compare, so for such a child only the lower bound is
    // checked.
    if (kids[i].lastId != -1) {
      EXPECT_LT(kids[i].lastId, root.lastId);
    }
  }
}

TEST(EnDict, BrokenFormatAnswersEmptyWithoutExiting) {
  std::string error;
  Loaded l;
  Load(EnDictWriter::Write({"ab", "abc"}, &error), &l);
  ASSERT_EQ(l.rc, 0);
  // Two words take ids 3 and 4, so 2 and 5 are the nearest ids outside, and the other two are the
  // extremes of the type.
  for (uint32_t id : {0u, 2u, 5u, 0xFFFFFFFFu}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Word(l.d, id), "") << id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bcd_GetWord wordid out of range\n");
  }
  EXPECT_EQ(Word(l.d, 3), "ab");
  EXPECT_EQ(Word(l.d, 4), "abc");
}

TEST(EnDict, WriterRefusesWhatTheFormatCannotHold) {
  // The first list pairs a good word with an empty one: a single bad word refuses the whole list.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"ok", ""}, {std::string(30, 'a')}, {"caf\xc3\xa9"}, {"a b"}, {}}) {
    std::string error;
    EXPECT_TRUE(EnDictWriter::Write(bad, &error).empty());
    EXPECT_FALSE(error.empty());
  }
}

// Field offsets of a written blob, to damage one field at a time.
struct Layout {
  // Here s0 and s1 are the offsets of the two size fields; the damage functions receive the sizes
  // themselves under the same names.
  size_t roffset, s0, data, s1, table, runIndex, shared, magic;
};

Layout LayoutOf(const std::vector<uint8_t>& b) {
  auto u32 = [&](size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  Layout l{};
  // The 256-byte character map is followed by a four-byte size at 256 and that many bytes from 260
  // on. Later offsets build on this one, so the order of these lines follows the blob.
  const size_t alphabet = 260 + u32(256);
  l.roffset = alphabet + 4;
  l.s0 = l.roffset + 4;
  l.data = l.s0 + 4;
  l.s1 = l.data + u32(l.s0);
  l.table = l.s1 + 4;
  l.runIndex = l.table + u32(l.s1);
  l.shared = l.runIndex + 128;
  l.magic = l.shared + 256 + 2;
  return l;
}

void Put32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // High byte first, as u32 in LayoutOf reads it: 0x7FFFFFFF is stored as 7F FF FF FF.
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(EnDict, DamagedBlobsAreRefused) {
  std::string error;
  const std::vector<uint8_t> good = EnDictWriter::Write({"ab", "abc"}, &error);
  const Layout at = LayoutOf(good);
  // If the format gains or loses a field, this stops the test before any damage lands on the wrong
  // bytes.
  ASSERT_EQ(at.magic + 2, good.size());
  const uint32_t s0 = static_cast<uint32_t>(at.s1 - at.data);
  const uint32_t s1 = static_cast<uint32_t>(at.runIndex - at.table);
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&, const Layout&, uint32_t s0, uint32_t s1);
  };
  // Offsets are set to exactly the size of what they point into, the first value out of range. The
  // lambdas capture nothing, as a plain function pointer requires, so the sizes come in as
  // arguments.
  const Case cases[] = {
      {"roffset past the data",
       [](auto& b, auto& l, uint32_t n, uint32_t) { Put32At(b, l.roffset, n); }},
      {"node data size past the blob",
       [](auto& b, auto& l, uint32_t, uint32_t) { Put32At(b, l.s0, 0x7FFFFFFF); }},
      {"run index past the table",
       [](auto& b, auto& l, uint32_t, uint32_t n) {
         b[l.runIndex] = static_cast<uint8_t>(n >> 8);
         b[l.runIndex + 1] = static_cast<uint8_t>(n);
       }},
      {"shared list past the data",
       [](auto& b, auto& l, uint32_t n, uint32_t) { Put32At(b, l.shared + 8, n); }},
      {"sub-list reference before the data",
       [](auto& b, auto& l, uint32_t, uint32_t) { b[l.s1 - 1] = 0x7F; }},
      {"absolute reference cut off",
       [](auto& b, auto& l, uint32_t, uint32_t) { b[l.s1 - 1] = 0xFF; }},
      {"wrong magic", [](auto& b, auto& l, uint32_t, uint32_t) { b[l.magic + 1] ^= 1; }},
      {"truncated", [](auto& b, auto&, uint32_t, uint32_t) { b.pop_back(); }},
      {"only the character map", [](auto& b, auto&, uint32_t, uint32_t) { b.resize(256); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so a refusal comes from that one damage alone.
    std::vector<uint8_t> blob = good;
    c.damage(blob, at, s0, s1);
    Loaded l;
    Load(blob, &l);
    EXPECT_EQ(l.rc, -3) << c.name;
  }
}

}  // namespace
}  // namespace penlore::english
