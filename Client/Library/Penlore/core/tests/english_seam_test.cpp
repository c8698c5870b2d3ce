// The API and its parts with the module state in reach, over a scripted English recognizer
// linked in place of the real one.
#include <gtest/gtest.h>

#include "ApiState.h"
#include "BlobBuilder.h"
#include "FakeEnRecognizer.h"
#include "Penlore.h"

namespace penlore::testing {
namespace {

// The engine reads its models from the blob in place, so callers hold it in a local that outlives
// the session rather than pass a temporary.
int InitWith(const Bytes& blob) { return Inkr_Init(blob.data(), static_cast<int>(blob.size())); }

// Also checks the arguments of each recorded start, so a wrong resource fails here even when the
// count is right.
int InitBuiltinCalls() {
  int n = 0;
  for (const EnCall& c : EnCalls()) {
    if (c.name != "InitBuiltin") continue;
    EXPECT_EQ(c.args, (std::vector<std::string>{"data", "tab", "dict"}));
    ++n;
  }
  return n;
}

TEST(PenloreEnglishSeam, EveryInitThatLoadsStartsTheEnglishRecognizerOnce) {
  const Bytes first = HwrAndLms(), second = FiveCharModel();
  // The call list is shared by the whole process, so starts made by earlier tests must go first.
  EnCalls().clear();
  EXPECT_EQ(InitWith(first), 0);
  EXPECT_EQ(InitBuiltinCalls(), 1);
  EXPECT_EQ(InitWith(first), 0);  // early return
  EXPECT_EQ(InitBuiltinCalls(), 1);
  EXPECT_EQ(InitWith(second), 0);
  EXPECT_EQ(InitBuiltinCalls(), 2);
  // Exit drops the loaded state: the same blob that would have returned early now starts the
  // recognizer again.
  EXPECT_EQ(Inkr_Exit(), 0);
  EXPECT_EQ(InitWith(second), 0);
  EXPECT_EQ(InitBuiltinCalls(), 3);
  // The English start comes before the blob is rejected, so the count rises to 4 although Init
  // fails.
  EXPECT_EQ(Inkr_Init(first.data(), 0), -3);  // another blob: it tries
  EXPECT_EQ(InitBuiltinCalls(), 4);
  // The total equals the InitBuiltin count, so no other recognizer method was called.
  EXPECT_EQ(EnCalls().size(), 4u);
}

TEST(PenloreEnglishSeam, ListModeTellsTheClassifierSixteenCandidates) {
  const Bytes blob = HwrAndLms();
  ASSERT_EQ(InitWith(blob), 0);
  const EngineState* classifier = Params().engine->classifier()->engine();
  ASSERT_NE(classifier, nullptr);
  EXPECT_EQ(classifier->candCount, 10);
  ASSERT_EQ(Inkr_SetParam(4, 5), 0);
  EXPECT_EQ(classifier->candCount, 5);
  ASSERT_EQ(Inkr_SetParam(2, 0x2001), 0);
  ASSERT_EQ(Inkr_SetParam(4, 5), 0);
  // In list mode the classifier gets 16 candidates while the caller's own setting stays at 5.
  EXPECT_EQ(classifier->candCount, 16);
  EXPECT_EQ(Params().candCount, 5);
  EXPECT_EQ(Params().engine->segmentMode(), 1);
  Inkr_Exit();
}

// The export takes left, right, top, bottom, so (0, 800, 0, 600) must reach the engine reordered
// as {0, 0, 800, 600}.
TEST(PenloreEnglishSeam, WritingAreaArrivesAsLeftTopRightBottom) {
  const Bytes blob = HwrAndLms();
  // Relies on no earlier test leaving the module initialised, as the area is refused only before
  // Init.
  EXPECT_EQ(Inkr_SetWritingArea(0, 800, 0, 600), -2);
  ASSERT_EQ(InitWith(blob), 0);
  ASSERT_EQ(Inkr_SetWritingArea(0, 800, 0, 600), 0);
  const HwrParamValue& sent = Params().engine->writingArea();
  EXPECT_EQ(std::vector<int32_t>(sent.v, sent.v + 4), (std::vector<int32_t>{0, 0, 800, 600}));
  ASSERT_NE(Params().writingArea, nullptr);
  EXPECT_EQ(Params().writingArea->v[2], 800);
  EXPECT_EQ(Params().writingArea->v[3], 600);
  // A changed engine mode sends the stored area again to the new engine's parts.
  ASSERT_EQ(Inkr_SetParam(2, 0x2003), 0);
  EXPECT_EQ(Params().engine->writingArea().v[3], 600);
  EXPECT_EQ(Inkr_Exit(), 0);
  EXPECT_EQ(Params().writingArea, nullptr);
}

TEST(PenloreLanguageModels, SectionsKeepTheirPayloadsInPlace) {
  const Bytes chn = Text("chn tables"), nam = Text("name tables");
  const struct {
    const char* name;
    Bytes data;
    // A section header is three tag letters, a newline and a four-byte length, so the first
    // payload is at 8. In the last row the one-byte "tel" section ends at 9, and slot 0 keeps the
    // 8 header bytes of "xyz" as well.
    size_t slot0At, slot0Size;  // where slot 0 points into data
    bool hasNames;
  } rows[] = {
      {"chn only", Section("chn", chn), 8, chn.size(), false},
      {"chn, tim, nam", Section("chn", chn) + Section("tim", Text("t")) + Section("nam", nam), 8,
       chn.size(), true},
      {"an unnamed model takes the rest", Section("tel", Text("t")) + Section("xyz", chn), 9,
       8 + chn.size(), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LMSet set;
    ASSERT_EQ(set.Load(row.data.data(), static_cast<int>(row.data.size())), 1);
    EXPECT_EQ(set.Slot(0).data, row.data.data() + row.slot0At);
    EXPECT_EQ(set.Slot(0).size, static_cast<int32_t>(row.slot0Size));
    EXPECT_EQ(set.Slot(2).data != nullptr, row.hasNames);
    if (row.hasNames) {
      EXPECT_EQ(set.Slot(2).size, static_cast<int32_t>(nam.size()));
    }
  }
  LMSet set;
  // The declared length is one byte more than the data holds, which makes the section malformed.
  const Bytes cut = Section("chn", chn, static_cast<int32_t>(chn.size()) + 1);
  EXPECT_EQ(set.Load(cut.data(), static_cast<int>(cut.size())), 0);
  std::vector<uint8_t> words(LMSet::kMinUserWordBytes);
  EXPECT_EQ(set.LoadUserWords(words.data(), LMSet::kMinUserWordBytes - 1), 0);
  EXPECT_EQ(set.LoadUserWords(words.data(), LMSet::kMinUserWordBytes), 1);
  // Null with size 0 detaches the words, so the minimum size does not apply.
  EXPECT_EQ(set.LoadUserWords(nullptr, 0), 1);
}

TEST(PenloreLanguageModels, TheBlobsModelsAreReadInPlace) {
  const Bytes blob = HwrAndLms();
  ASSERT_EQ(InitWith(blob), 0);
  const ModelPayload& model = Params().engine->languageModels()->Slot(0);
  ASSERT_NE(model.data, nullptr);
  // Both ends of the slot must lie inside the caller's blob, which a copied payload would not
  // satisfy.
  EXPECT_GE(model.data, blob.data());
  EXPECT_LE(model.data + model.size, blob.data() + blob.size());
  EXPECT_EQ(std::string(model.data, model.data + model.size), "bigram tables");
  EXPECT_EQ(Inkr_SetParam(3, 0x3001), 0);  // name model
  // Slot 2 is where the "nam" section is kept. The choice is accepted whether or not the blob has
  // one.
  EXPECT_EQ(Params().engine->languageModels()->current(), 2);
  Inkr_Exit();
}

}  // namespace
}  // namespace penlore::testing
