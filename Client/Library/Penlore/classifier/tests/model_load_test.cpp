/*
 * Feeds EngineLoad intact and damaged model blobs and checks that damage is refused with a result
 * of 0 and a null engine. One good model is built for the whole suite. Its writer also knows the
 * byte offset of each named field, so a test copies the bytes, patches one place and passes the
 * copy to LoadGuarded. That helper puts the blob against a guard page, and after a successful load
 * it also recognises a character, so that stray reads during use are caught as well.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "GuardedMemory.h"
#include "ModelBuilder.h"
#include "penlore/classifier/ClassifierEngine.h"

namespace penlore::testing {
namespace {

// Loads bytes that end at a guard page: a read outside them crashes the test.
int LoadGuarded(const std::vector<uint8_t>& blob, int offset = 0, EngineState** out = nullptr) {
  GuardedMemory memory(blob.size() + offset);
  std::memcpy(memory.data() + offset, blob.data(), blob.size());
  // Being static, the work buffer still holds what the previous call left there, so each load must
  // set up its state without counting on zeroed memory.
  static std::vector<uint64_t> work(kMainWorkBytes / 8);
  // Starts as a pointer that is neither null nor valid. The null check after a refused load then
  // proves that EngineLoad itself cleared it.
  EngineState* e = reinterpret_cast<EngineState*>(1);
  int ok = EngineLoad(&e, work.data(), kMainWorkBytes, memory.data() + offset,
                      static_cast<int>(blob.size()));
  if (ok) {
    // The model is used in place: recognise while the blob is still mapped.
    Ink ink = FiveCharacters()[1].ink;
    uint32_t codes[5];
    int32_t d[5];
    // Recognition walks through the loaded tables, so an index that slipped past the load checks
    // could still hit the guard page here.
    EXPECT_GT(EngineRecognize(e, ink.data(), static_cast<int>(ink.size()), codes, d, 5), 0);
  } else {
    EXPECT_EQ(e, nullptr);
  }
  if (out) *out = e;
  return ok;
}

// The writer is shared by all tests of the suite and must stay unchanged; take a copy of its bytes
// before patching.
class PenloreModelLoad : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one. The whole writer is kept,
  // not just the bytes, because the tests need FieldOffset too.
  static void SetUpTestSuite() {
    ModelBuilder b;
    for (const DrawnChar& c : FiveCharacters()) b.Add(c.code, c.ink);
    writer_ = new ModelWriter(b.Build());
  }
  static void TearDownTestSuite() { delete writer_; }
  // Copies with memcpy because a field in a byte blob need not be aligned for an int32_t.
  static int32_t Read32(size_t at) {
    int32_t v;
    std::memcpy(&v, writer_->bytes().data() + at, 4);
    return v;
  }
  static ModelWriter* writer_;
};
ModelWriter* PenloreModelLoad::writer_ = nullptr;

TEST_F(PenloreModelLoad, IntactModelLoadsAtAnyAddress) {
  for (int offset : {0, 1, 3}) EXPECT_EQ(LoadGuarded(writer_->bytes(), offset), 1) << offset;
}

TEST_F(PenloreModelLoad, DamagedCountsAreRefused) {
  // Each checked count, set short, huge and negative.
  const char* fields[] = {"gmm.length",
                          "gmm.transformPresent",
                          "gmm.N",
                          "gmm.S",
                          "gmm.D",
                          "gmm.V",
                          "gmm.word3",
                          "gmm.word4",
                          "gmm.word9",
                          "gmm.coarsePresent",
                          "gmm.coarse.G",
                          "gmm.coarse.K",
                          "gmm.L",
                          "hmm.length",
                          "hmm.kind",
                          "hmm.N",
                          "hmm.S",
                          "hmm.D",
                          "hmm.V",
                          "hmm.word3",
                          "hmm.word9",
                          "hmm.word10",
                          "hmm.word13",
                          "hmm.coarsePresent",
                          "hmm.L",
                          "hmm.M",
                          "geo.length",
                          "geo.transform.rows",
                          "geo.transform.cols",
                          "geo.N",
                          "geo.D",
                          "geo.V",
                          "geo.L"};
  for (const char* field : fields) {
    size_t at = writer_->FieldOffset(field);
    int32_t original = Read32(at);
    // One less than the real count catches checks that only look for an upper bound. 0x10000000 is
    // there for overflow: times 16 it is 2^32, which wraps to 0 in 32 bits, so a size computed
    // that narrowly would look small enough.
    for (int64_t value : {int64_t{original} - 1, int64_t{INT32_MAX}, int64_t{0x10000000},
                          int64_t{-1}, int64_t{INT32_MIN}}) {
      // A fresh copy for each value, so a refusal comes from this one change and not from an
      // earlier one.
      std::vector<uint8_t> blob = writer_->bytes();
      int32_t v = static_cast<int32_t>(value);
      std::memcpy(blob.data() + at, &v, 4);
      EXPECT_EQ(LoadGuarded(blob), 0) << field << " = " << v << " (was " << original << ")";
    }
  }
}

TEST_F(PenloreModelLoad, IndexesOutsideTheirArraysAreRefused) {
  // A patch: "width" bytes of "value" are written "plus" bytes into the named field. For example,
  // gmm.classes with plus 8 and width 4 replaces the bytes 8 to 11 of that array.
  struct Case {
    std::string name;
    std::string field;
    size_t plus;
    int width;
    int32_t value;
  };
  // Read from the model so that the cases can use the first index that is out of range: with K
  // clusters the valid ones are 0 to K - 1, and K itself must be refused. The codeword cases write
  // a single byte, so they need N below 256.
  const int32_t N = Read32(writer_->FieldOffset("gmm.N"));
  const int32_t K = Read32(writer_->FieldOffset("gmm.coarse.K"));
  const int32_t M = Read32(writer_->FieldOffset("hmm.M"));
  std::vector<Case> cases = {
      {"run end past the prototypes", "gmm.runEnds", 0, 2, 0x7FFF},
      {"class run past the runs", "gmm.classes", 8, 4, 99},
      {"negative class run", "gmm.classes", 8, 4, -1},
      {"classes out of order", "gmm.classes", 4, 4, 0x7FFFFFFF},
      {"cluster past the clusters", "gmm.coarse.groupCluster", 0, 4, K},
      {"negative cluster", "gmm.coarse.groupCluster", 0, 4, -1},
      {"zero weight", "gmm.weight", 0, 4, 0},
      {"negative weight", "hmm.weight", 0, 4, -7},
      {"state past the states", "hmm.stateLists", 0, 2, 0x7FFF},
      {"negative state", "hmm.stateLists", 0, 2, -1},
      {"transition row past the rows", "hmm.states", 0, 4, 1},
      {"code list past the lists", "hmm.states", 4, 4, 0x7FFFFFF0},
      {"no code lists", "hmm.states", 8, 4, 0},
      {"state list past the lists", "hmm.classes", 8, 4, M},
      {"no states", "hmm.classes", 12, 4, 0},
      {"too many states", "hmm.classes", 12, 4, M + 1},
      {"shift below the correction", "geo.transform.shift", 0, 4, -1},
      {"shift beyond 31", "geo.transform.shift", 0, 4, 32},
      {"codeword past the codebook", "gmm.codes", 0, 1, N < 256 ? N : 0},
      {"cluster codeword past the codebook", "gmm.coarse.codes", 0, 1, N < 256 ? N : 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = writer_->bytes();
    size_t at = writer_->FieldOffset(c.field) + c.plus;
    // Copies the low bytes first, so -1 with width 2 becomes FF FF, a 16-bit -1, and 0x7FFF keeps
    // its value.
    std::memcpy(blob.data() + at, &c.value, c.width);  // little-endian host
    EXPECT_EQ(LoadGuarded(blob), 0) << c.name;
  }
}

TEST_F(PenloreModelLoad, MalformedSectionRunsAreRefused) {
  const std::vector<uint8_t>& intact = writer_->bytes();
  // FieldOffset points at the length, and the four-byte tag stands right before it. A section is
  // thus a tag, a four-byte length and its record, and the cuts below are counted from the tag: 40
  // bytes keep the header and 32 bytes of the record.
  const size_t hmmAt = writer_->FieldOffset("hmm.length") - 4;  // "hmm\n"
  const size_t geoAt = writer_->FieldOffset("geo.length") - 4;
  // Each case is a function, so its blob is built only when the loop at the end reaches it.
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
  } cases[] = {
      {"misaligned start",
       [&] {
         // One byte in front shifts every tag, so the first four bytes no longer form one.
         std::vector<uint8_t> b = {0};
         b.insert(b.end(), intact.begin(), intact.end());
         return b;
       }},
      {"cut inside a record",
       [&] { return std::vector<uint8_t>(intact.begin(), intact.begin() + hmmAt + 40); }},
      {"cut inside a tag",
       [&] { return std::vector<uint8_t>(intact.begin(), intact.begin() + hmmAt + 2); }},
      {"cut before a length",
       [&] { return std::vector<uint8_t>(intact.begin(), intact.begin() + hmmAt + 6); }},
      {"unknown tag",
       [&] {
         // Spoils only the first letter of the last tag; the sections before it are still intact,
         // so a loader that stops early would accept the blob.
         std::vector<uint8_t> b = intact;
         b[geoAt] = 'x';
         return b;
       }},
      {"a section twice",
       [&] {
         // The geo section runs to the end of the blob, so this appends a complete second copy of
         // it. Only the repetition is wrong.
         std::vector<uint8_t> b = intact;
         b.insert(b.end(), intact.begin() + geoAt, intact.end());
         return b;
       }},
      {"no prototype model",
       [&] { return std::vector<uint8_t>(intact.begin() + hmmAt, intact.end()); }},
      {"tag without its line feed",
       [&] {
         std::vector<uint8_t> b(intact.begin(), intact.begin() + geoAt);
         // The tag reads "gggg": the right first letter, but no line feed in fourth place. Forty
         // bytes are enough for a tag and a length, so the blob is not refused just for being
         // short.
         b.insert(b.end(), 40, 'g');
         return b;
       }},
      {"trailing byte",
       [&] {
         std::vector<uint8_t> b = intact;
         // A single byte is too short for a tag, so what is left after the last section must be
         // checked too.
         b.push_back('g');
         return b;
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadGuarded(c.make()), 0) << c.name;
}

TEST_F(PenloreModelLoad, FailedLoadLeavesNoEngineAndAReloadWorks) {
  std::vector<uint64_t> work(kMainWorkBytes / 8);
  EngineState* e = nullptr;
  ASSERT_EQ(EngineLoad(&e, work.data(), kMainWorkBytes, writer_->bytes().data(),
                       static_cast<int>(writer_->bytes().size())),
            1);
  std::vector<uint8_t> bad = writer_->bytes();
  bad.resize(bad.size() - 1);
  // Reuses the pointer and work buffer of a working engine. The failed load must clear the
  // pointer, so the earlier engine cannot be used any longer.
  EXPECT_EQ(EngineLoad(&e, work.data(), kMainWorkBytes, bad.data(), static_cast<int>(bad.size())),
            0);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(EngineLoad(&e, work.data(), kMainWorkBytes, nullptr, 10), 0);
  ASSERT_EQ(EngineLoad(&e, work.data(), kMainWorkBytes, writer_->bytes().data(),
                       static_cast<int>(writer_->bytes().size())),
            1);
  // A reload starts from the default settings: 50 candidates, flags 1 and recognition type
  // 0x80000200.
  EXPECT_EQ(e->candCount, 50);
  EXPECT_EQ(e->recogFlags, 1);
  EXPECT_EQ(static_cast<uint32_t>(e->recogType), 0x80000200u);
}

}  // namespace
}  // namespace penlore::testing
