// The API and its parts with a session's state in reach, over a scripted English recognizer
// linked in place of the real one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BlobBuilder.h"
#include "FakeEnRecognizer.h"
#include "Penlore.h"
#include "Session.h"

namespace penlore::testing {
namespace {

int InitWith(const Bytes& blob) { return Inkr_Init(blob.data(), static_cast<int>(blob.size())); }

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
  EnCalls().clear();
  EXPECT_EQ(InitWith(first), 0);
  EXPECT_EQ(InitBuiltinCalls(), 1);
  EXPECT_EQ(InitWith(first), 0);  // early return
  EXPECT_EQ(InitBuiltinCalls(), 1);
  EXPECT_EQ(InitWith(second), 0);
  EXPECT_EQ(InitBuiltinCalls(), 2);
  EXPECT_EQ(Inkr_Exit(), 0);
  EXPECT_EQ(InitWith(second), 0);
  EXPECT_EQ(InitBuiltinCalls(), 3);
  EXPECT_EQ(Inkr_Init(first.data(), 0), -3);  // another blob: it tries
  EXPECT_EQ(InitBuiltinCalls(), 4);
  EXPECT_EQ(EnCalls().size(), 4u);
}

int InitWith(Session& session, const Bytes& blob) {
  return session.Init(blob.data(), static_cast<int>(blob.size()));
}

TEST(PenloreEnglishSeam, ListModeTellsTheClassifierSixteenCandidates) {
  const Bytes blob = HwrAndLms();
  auto session = std::make_unique<Session>();
  ASSERT_EQ(InitWith(*session, blob), 0);
  const EngineState* classifier = session->params.engine->classifier()->engine();
  ASSERT_NE(classifier, nullptr);
  EXPECT_EQ(classifier->candCount, 10);
  ASSERT_EQ(session->SetParam(4, 5), 0);
  EXPECT_EQ(classifier->candCount, 5);
  ASSERT_EQ(session->SetParam(2, 0x2001), 0);
  ASSERT_EQ(session->SetParam(4, 5), 0);
  EXPECT_EQ(classifier->candCount, 16);
  EXPECT_EQ(session->params.candCount, 5);
  EXPECT_EQ(session->params.engine->segmentMode(), 1);
}

TEST(PenloreEnglishSeam, WritingAreaArrivesAsLeftTopRightBottom) {
  const Bytes blob = HwrAndLms();
  auto session = std::make_unique<Session>();
  EXPECT_EQ(session->SetWritingArea(0, 800, 0, 600), -2);
  ASSERT_EQ(InitWith(*session, blob), 0);
  ASSERT_EQ(session->SetWritingArea(0, 800, 0, 600), 0);
  const HwrParams& params = session->params;
  const HwrParamValue& sent = params.engine->writingArea();
  EXPECT_EQ(std::vector<int32_t>(sent.v, sent.v + 4), (std::vector<int32_t>{0, 0, 800, 600}));
  ASSERT_NE(params.writingArea, nullptr);
  EXPECT_EQ(params.writingArea->v[2], 800);
  EXPECT_EQ(params.writingArea->v[3], 600);
  // A changed engine mode sends the stored area again to the new engine's parts.
  ASSERT_EQ(session->SetParam(2, 0x2003), 0);
  EXPECT_EQ(params.engine->writingArea().v[3], 600);
  EXPECT_EQ(session->Exit(), 0);
  EXPECT_EQ(params.writingArea, nullptr);
}

TEST(PenloreLanguageModels, TheBlobsModelsAreBoundInPlaceAndChosenByMode) {
  const Bytes blob = Section("hwr", FiveCharModel()) +
                     Section("lms", Section("chn", Bigram()) + Section("nam", Bigram()));
  auto session = std::make_unique<Session>();
  ASSERT_EQ(InitWith(*session, blob), 0);
  chinese::LMSet* set = session->params.engine->languageModels();
  ASSERT_NE(set->Model(0), nullptr);
  ASSERT_NE(set->Model(2), nullptr);
  EXPECT_EQ(set->current(), 0);
  EXPECT_EQ(session->SetParam(3, 0x3001), 0);  // name model
  EXPECT_EQ(set->current(), 2);
  // The user words: a buffer the pair store refuses, one it takes, none.
  std::vector<uint8_t> words(8016);
  HwrEngine& engine = *session->params.engine;
  EXPECT_EQ(engine.LoadUserData(2, words.data(), 8015), 0);
  EXPECT_EQ(engine.LoadUserData(2, words.data(), 8016), 1);
  EXPECT_EQ(engine.LoadUserData(2, nullptr, 0), 1);
  // A language-model section that holds no model fails the whole load.
  const Bytes broken = Section("hwr", FiveCharModel()) + Section("lms", Section("chn", Text("x")));
  EXPECT_EQ(session->Exit(), 0);
  EXPECT_EQ(InitWith(*session, broken), -1);
}

// Each session holds its own load, parameters and engine; the exports' session is one more,
// which Inkr_Exit ends without touching the others.
TEST(PenloreSession, SessionsKeepTheirStateApartFromEachOtherAndTheExports) {
  const Bytes blob = HwrAndLms();
  auto first = std::make_unique<Session>(), second = std::make_unique<Session>();
  ASSERT_EQ(InitWith(*first, blob), 0);
  EXPECT_EQ(second->GetParam(4), -2);
  EXPECT_EQ(Inkr_GetParam(4), -2);
  ASSERT_EQ(first->SetParam(4, 5), 0);
  ASSERT_EQ(InitWith(*second, blob), 0);
  ASSERT_EQ(InitWith(blob), 0);
  ASSERT_EQ(Inkr_SetParam(4, 3), 0);
  EXPECT_NE(first->Engine(), second->Engine());
  EXPECT_EQ(first->GetParam(4), 5);
  EXPECT_EQ(second->GetParam(4), 10);
  EXPECT_EQ(Inkr_GetParam(4), 3);
  EXPECT_EQ(second->Exit(), 0);
  EXPECT_EQ(second->Exit(), -2);
  EXPECT_EQ(Inkr_GetParam(4), 3);
  EXPECT_EQ(Inkr_Exit(), 0);
  EXPECT_EQ(Inkr_Exit(), -2);
  EXPECT_EQ(Inkr_GetParam(4), -2);
  ASSERT_NE(first->Engine(), nullptr);
  EXPECT_EQ(first->GetParam(4), 5);
  EXPECT_EQ(first->Exit(), 0);
}

}  // namespace
}  // namespace penlore::testing
