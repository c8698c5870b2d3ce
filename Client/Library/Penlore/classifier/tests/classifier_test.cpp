/*
 * Runs CharClassifier from model bytes to ranked codes, on a small model that ModelBuilder makes
 * from five drawn characters. The fixture loads that model anew for each test, which then feeds in
 * the same drawings, so the right answer is known beforehand. Recognition takes ink converted by
 * ToInkPoints and gives back codes with scores, a higher score being better. The last three tests
 * stand outside the fixture because they need their own point lists, a relabelled model or a
 * classifier with nothing loaded.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ModelBuilder.h"
#include "penlore/classifier/CharClassifier.h"

namespace penlore::testing {
namespace {

// The model bytes are a member so that they stay alive as long as the classifier. Members are
// destroyed in reverse order, so classifier_ goes before model_; keep them declared in this order.
class PenloreFiveClass : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelBuilder b;
    for (const DrawnChar& c : FiveCharacters()) b.Add(c.code, c.ink);
    model_ = b.Build().bytes();
    ASSERT_EQ(classifier_.LoadModel(model_.data(), static_cast<int>(model_.size())), 1);
  }
  // Returns the top code, or 0 when nothing is recognised. No drawn character has code 0, so an
  // empty answer fails the caller's comparison.
  uint32_t Best(const Ink& ink, int32_t* score = nullptr) {
    std::vector<InkPoint> points = ToInkPoints(ink);
    uint32_t codes[10];
    int32_t scores[10];
    int n =
        classifier_.Recognize(points.data(), static_cast<int>(points.size()), codes, scores, 10);
    if (n <= 0) return 0;
    // The order is checked loosely: a later candidate may score up to 32767 above the one before
    // it. Scores of -1000 then -900 pass, for instance.
    for (int i = 1; i < n; ++i) EXPECT_GE(scores[i - 1], scores[i] - 0x7FFF);
    if (score) *score = scores[0];
    return codes[0];
  }

  std::vector<uint8_t> model_;
  CharClassifier classifier_;
};

TEST_F(PenloreFiveClass, RanksEveryCharactersInkFirst) {
  // The flags change on one loaded classifier, so each setting must take effect without loading
  // the model again.
  for (int32_t flags : {1, 1 | 2 | 8, 1 | 16, 0}) {
    classifier_.SetRecogFlags(flags);
    for (const DrawnChar& c : FiveCharacters())
      EXPECT_EQ(Best(c.ink), c.code) << std::hex << c.code << " flags " << flags;
  }
}

TEST_F(PenloreFiveClass, RanksRotatedInkFirstWithRotationCorrections) {
  classifier_.SetRecogFlags(1 | 2 | 8);
  for (const DrawnChar& c : FiveCharacters())
    for (double degrees : {-8.0, 8.0})
      EXPECT_EQ(Best(Rotated(c.ink, degrees)), c.code) << std::hex << c.code << " at " << degrees;
}

TEST_F(PenloreFiveClass, CandidateCountAndSetFlagsLimitTheAnswer) {
  std::vector<InkPoint> points = ToInkPoints(FiveCharacters()[1].ink);
  uint32_t codes[10];
  int32_t scores[10];
  // Two limits apply and the smaller wins: first the count of 2 set here against room for 10, then
  // the caller's room for 1 against that same 2.
  classifier_.SetCandCount(2);
  EXPECT_EQ(
      classifier_.Recognize(points.data(), static_cast<int>(points.size()), codes, scores, 10), 2);
  EXPECT_EQ(classifier_.Recognize(points.data(), static_cast<int>(points.size()), codes, scores, 1),
            1);
  classifier_.SetRecogType(static_cast<int32_t>(0x80000100));  // no class shares a set
  EXPECT_EQ(
      classifier_.Recognize(points.data(), static_cast<int>(points.size()), codes, scores, 10), 0);
}

TEST_F(PenloreFiveClass, ScoresGivenCodesBestFirst) {
  std::vector<InkPoint> points = ToInkPoints(FiveCharacters()[4].ink);
  // 0x1234 is not in the model, so the test asks for at least one result rather than three. The
  // codes are reordered in place: 0x5DDD goes in second and must come out first.
  uint32_t codes[] = {0x4E00, 0x5DDD, 0x1234};
  int32_t scores[3];
  int n = classifier_.ScoreCands(points.data(), static_cast<int>(points.size()), codes, scores, 3);
  ASSERT_GE(n, 1);
  EXPECT_EQ(codes[0], 0x5DDDu);
  uint32_t again[] = {0x1234, 0x5DDD};
  int32_t rescored[2];
  // No ink is passed: this reuses what the ScoreCands call above left in the classifier, so it has
  // to come after it. The score must not depend on the order of the codes or on which others are
  // given.
  ASSERT_GE(classifier_.RescoreCands(again, rescored, 2), 1);
  EXPECT_EQ(again[0], 0x5DDDu);
  EXPECT_EQ(rescored[0], scores[0]);
}

TEST_F(PenloreFiveClass, GeometryScoresEveryGivenCode) {
  std::vector<InkPoint> points = ToInkPoints(FiveCharacters()[0].ink);
  uint32_t codes[] = {0x4E00, 0x5341, 0x9999};
  int32_t scores[3];
  // All three codes count in the result, even the one without a class, unlike in ScoreCands.
  EXPECT_EQ(classifier_.GeoScoreCands(points.data(), static_cast<int>(points.size()), 500, 1000,
                                      codes, scores, 3),
            3);
  // The distance for "no match", 100000000, goes through the same division by -16 as other
  // geometry distances and gives -6250000.
  EXPECT_EQ(scores[2], 100000000 / -16);  // no such class, no catch-all
  EXPECT_EQ(classifier_.GeoScoreCands(points.data(), static_cast<int>(points.size()), 500, 0, codes,
                                      scores, 3),
            0);
}

TEST_F(PenloreFiveClass, LearnsThroughTheCallersBuffer) {
  // Four bytes of magic and one area for each of the three models, 55228 bytes in all. One byte
  // less is refused below.
  std::vector<uint8_t> user(4 + 3 * 18408);
  EXPECT_EQ(classifier_.AttachUserData(user.data(), static_cast<int>(user.size()) - 1), 0);
  ASSERT_EQ(classifier_.AttachUserData(user.data(), static_cast<int>(user.size())), 1);
  Ink ink = FiveCharacters()[2].ink;
  EXPECT_EQ(classifier_.Learn(ink.data(), static_cast<int>(ink.size()), 0x53E3), 1);
  int32_t magic;
  // The zeroed buffer was formatted in place, so the magic shows up in the caller's own bytes.
  std::memcpy(&magic, user.data(), 4);
  EXPECT_EQ(magic, 0x12345678);
  // Null with size 0 detaches the buffer and counts as success.
  EXPECT_EQ(classifier_.AttachUserData(nullptr, 0), 1);
}

TEST(PenloreCharClassifier, InkConversionClosesAnOpenLastStroke) {
  // The third value is the pen state. A point with 0 becomes a pen-up mark and its coordinates (9,
  // 9) are dropped.
  std::vector<InkPoint> closed = {{1, 2, 1}, {70000, 3, 1}, {9, 9, 0}};
  std::vector<HwrPoint> c = ToHwrPoints(closed.data(), 3);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].x, 1);
  // 70000 - 65536 = 4464 is what remains in 16 bits.
  EXPECT_EQ(c[1].x, static_cast<int16_t>(70000));  // taken as a 16-bit value
  EXPECT_TRUE(IsPenUp(c[2]));
  // Only the first two points are passed, both pen-down, so a pen-up is appended: two points in,
  // three out.
  std::vector<HwrPoint> open = ToHwrPoints(closed.data(), 2);
  ASSERT_EQ(open.size(), 3u);
  EXPECT_TRUE(IsPenUp(open[2]));
}

TEST(PenloreCharClassifier, ScoresAreNegatedDistancesWithTheCorrection) {
  std::vector<DrawnChar> chars = FiveCharacters();
  // The ink stays that of 0x5DDD; only its label changes, so that a corrected code is sure to be
  // among the classes.
  chars[4].code = 0x660E;  // one of the corrected characters
  ModelBuilder b;
  for (const DrawnChar& c : chars) b.Add(c.code, c.ink);
  std::vector<uint8_t> model = b.Build().bytes();
  CharClassifier classifier;
  ASSERT_EQ(classifier.LoadModel(model.data(), static_cast<int>(model.size())), 1);
  std::vector<InkPoint> points = ToInkPoints(chars[4].ink);
  uint32_t codes[10], engineCodes[10];
  int32_t scores[10], distances[10];
  int n = classifier.Recognize(points.data(), static_cast<int>(points.size()), codes, scores, 10);
  std::vector<HwrPoint> ink = ToHwrPoints(points.data(), static_cast<int>(points.size()));
  // Runs the classifier's own engine on the same converted ink to get the raw distances behind the
  // scores.
  ASSERT_EQ(EngineRecognize(classifier.engine(), ink.data(), static_cast<int>(ink.size()),
                            engineCodes, distances, 10),
            n);
  ASSERT_GT(n, 1);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(codes[i], engineCodes[i]);
    // A distance of 1000 gives -((1000 * 29) >> 5) = -906 for the corrected code and -1000 for the
    // others.
    int32_t expected = codes[i] == 0x660E ? -((distances[i] * 29) >> 5) : -distances[i];
    EXPECT_EQ(scores[i], expected) << std::hex << codes[i];
  }
}

TEST(PenloreCharClassifier, RefusesMissingModelsAndWorksOnTheCallersBuffer) {
  CharClassifier own;
  EXPECT_EQ(own.LoadModel(nullptr, 10), 0);
  char byte = 0;
  EXPECT_EQ(own.LoadModel(&byte, 0), 0);
  EXPECT_EQ(own.engine(), nullptr);
  InkPoint p{1, 1, 1};
  uint32_t code;
  int32_t score;
  EXPECT_EQ(own.Recognize(&p, 1, &code, &score, 1), 0);

  ModelBuilder b;
  for (const DrawnChar& c : FiveCharacters()) b.Add(c.code, c.ink);
  std::vector<uint8_t> model = b.Build(false).bytes();  // prototypes only
  // Elements of 64 bits give the buffer the alignment of a uint64_t; 98304 bytes are 12288 of
  // them.
  std::vector<uint64_t> buffer(98304 / 8);
  CharClassifier borrowed(buffer.data(), 98304);
  ASSERT_EQ(borrowed.LoadModel(model.data(), static_cast<int>(model.size())), 1);
  // The engine state sits at the very start of the caller's buffer, so the buffer must outlive the
  // classifier.
  EXPECT_EQ(static_cast<void*>(borrowed.engine()), static_cast<void*>(buffer.data()));
  std::vector<InkPoint> points = ToInkPoints(FiveCharacters()[3].ink);
  points.pop_back();  // ends pen-down: the conversion closes the stroke
  ASSERT_EQ(borrowed.Recognize(points.data(), static_cast<int>(points.size()), &code, &score, 1),
            1);
  EXPECT_EQ(code, 0x4EBAu);
  // A too small buffer of the caller is refused rather than overrun.
  CharClassifier tiny(buffer.data(), 1000);
  EXPECT_EQ(tiny.LoadModel(model.data(), static_cast<int>(model.size())), 0);
}

}  // namespace
}  // namespace penlore::testing
