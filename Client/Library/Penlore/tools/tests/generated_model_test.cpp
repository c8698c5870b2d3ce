// The generated model as the suite ships it, and the generator driven as the build runs it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "files.h"
#include "penlore/ModelSection.h"
#include "penlore/classifier/CharClassifier.h"
#include "penlore/classifier/ModelFormat.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace penlore::tools {
namespace {

namespace fs = std::filesystem;

// Checks the shipped model file against the stroke data and Unihan levels, and runs the generator
// program on small inputs. ToInk joins the two sides: it turns rendered ink into classifier
// points, with a pen-up as -1, -1, 0 and other points carrying 1 in the last field. The
// PenloreDatagen tests each fill a temporary stroke folder, call the generator through the shell
// and inspect its exit code, output and files.
std::vector<InkPoint> ToInk(const Ink& ink) {
  std::vector<InkPoint> out;
  for (const HwrPoint& p : ink)
    out.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0} : InkPoint{p.x, p.y, 1});
  return out;
}

TEST(PenloreGeneratedModel, LoadsAndCoversGb2312WithItsSets) {
  const std::string blob = vtest::ReadFile(PENLORE_MODEL_FILE);
  const auto* data = reinterpret_cast<const uint8_t*>(blob.data());
  SectionView hwr;
  ASSERT_TRUE(ReadSection(data, static_cast<int64_t>(blob.size()), 0, &hwr));
  ASSERT_TRUE(TagIs(hwr, "hwr"));
  SectionView lms;
  // Reading starts where the first section ends, and this section must end at the file size, so a
  // third section or trailing bytes fail the test.
  ASSERT_TRUE(ReadSection(data, static_cast<int64_t>(blob.size()), hwr.end, &lms));
  EXPECT_TRUE(TagIs(lms, "lms"));
  EXPECT_EQ(lms.end, static_cast<int64_t>(blob.size()))
      << "the classifier, then the language models";
  CharClassifier classifier;
  ASSERT_EQ(classifier.LoadModel(hwr.payload, hwr.length), 1);

  auto sections = ReadModelSections(hwr.payload, static_cast<size_t>(hwr.length));
  ASSERT_TRUE(sections.has_value());
  // The prototype model and the geometry model: the build ships no sequence model for
  // characters (the generator leaves it out: it drops the right class from noisy ink).
  ASSERT_EQ(sections->size(), 2u);
  ASSERT_EQ((*sections)[0].tag, "gmm");
  ASSERT_EQ(sections->back().tag, "geo");
  const PrototypeModel& g = *(*sections)[0].prototype;
  std::map<uint32_t, int32_t> flags;
  for (size_t i = 0; i < g.classes.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(g.classes[i - 1].code, g.classes[i].code) << "sorted, no repeats";
    }
    flags[static_cast<uint32_t>(g.classes[i].code)] = g.classes[i].setFlags;
  }
  // Every class of the classifier has a place and shape in a line, and codes it lacks have
  // the catch-all's.
  const PrototypeModel& geo = *sections->back().prototype;
  // The one extra class is the catch-all 0xFFFF, which comes last; the others match the prototype
  // model's codes index by index.
  ASSERT_EQ(geo.classes.size(), g.classes.size() + 1);
  for (size_t i = 0; i < g.classes.size(); ++i) EXPECT_EQ(geo.classes[i].code, g.classes[i].code);
  EXPECT_EQ(geo.classes.back().code, 0xFFFF);
  const std::map<uint32_t, int> levels = ReadGbLevels(PENLORE_UNIHAN_DIR);
  int gb = 0;
  for (const auto& [code, level] : levels) {
    // The levels may list characters that the stroke package has no file for. Those are skipped
    // and not counted in gb.
    if (!fs::exists(fs::path(PENLORE_STROKE_DATA_DIR) /
                    (platform::CodePointToUtf8(code) + ".json")))
      continue;
    ++gb;
    auto it = flags.find(code);
    ASSERT_NE(it, flags.end()) << std::hex << code;
    // The sets nest: 0x200 is on every class, 0x100 is added for both GB levels, and 0x400 for
    // level 1 only, giving 0x700, 0x300 and 0x200.
    EXPECT_EQ(it->second, level == 1 ? 0x700 : 0x300) << std::hex << code;
  }
  // Guards the loop above, which would pass without checking anything if every stroke file were
  // skipped.
  EXPECT_GT(gb, 6000);
  int others = 0;
  for (const auto& [code, f] : flags)
    if (!levels.count(code)) {
      ++others;
      EXPECT_EQ(f, 0x200) << std::hex << code;
    }
  EXPECT_GT(others, 0);

  // The default type finds a level-2 character; the level-1 set never offers one.
  uint32_t code2 = 0;
  // The map is ordered by code, so this settles on the lowest level-2 character the model has, the
  // same one on every run.
  for (const auto& [code, level] : levels)
    if (level == 2 && flags.count(code)) {
      code2 = code;
      break;
    }
  ASSERT_NE(code2, 0u);
  auto ink = ToInk(RenderClean(ReadCharStrokes(PENLORE_STROKE_DATA_DIR, code2), CleanTestStyle()));
  uint32_t codes[10];
  int32_t scores[10];
  int n = classifier.Recognize(ink.data(), static_cast<int>(ink.size()), codes, scores, 10);
  ASSERT_GT(n, 0);
  EXPECT_EQ(codes[0], code2);
  // The low bits hold 0x400, the flag that only level-1 classes carry in the checks above.
  ASSERT_EQ(classifier.SetRecogType(static_cast<int32_t>(0x80000400u)), 1);
  n = classifier.Recognize(ink.data(), static_cast<int>(ink.size()), codes, scores, 10);
  ASSERT_GT(n, 0);
  // A candidate outside both levels fails too, because at() throws for a code the map lacks.
  for (int i = 0; i < n; ++i) EXPECT_EQ(levels.at(codes[i]), 1) << std::hex << codes[i];
}

TEST(PenloreGeneratedModel, ShipsWithItsLicenceAndNotice) {
  const fs::path suite = fs::path(PENLORE_MODEL_FILE).parent_path();
  EXPECT_EQ(vtest::ReadFile(suite / "ARPHICPL.TXT"),
            vtest::ReadFile(fs::path(PENLORE_STROKE_DATA_DIR) / "ARPHICPL.TXT"));
  std::string notice = vtest::ReadFile(suite / "Penlore.NOTICE.txt");
  for (const char* source :
       {"hanzi-writer-data 2.0.1", "Make Me a Hanzi", "Arphic", "Unihan", "python3-jieba"})
    EXPECT_NE(notice.find(source), std::string::npos) << source;
}

// The library is loaded from the model's own folder. RTLD_NOW resolves its functions at once, so a
// missing symbol fails at dlopen with a message instead of at a later call.
TEST(PenloreGeneratedModel, PenlorehcrStartsOnItInTheSuite) {
  const fs::path hcr = fs::path(PENLORE_MODEL_FILE).parent_path() / "libpenlorehcr.so";
  if (!fs::exists(hcr)) GTEST_SKIP() << "penlorehcr is not built";
  void* lib = dlopen(hcr.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<int (*)()>(dlsym(lib, "Init"));
  auto uninit = reinterpret_cast<int (*)()>(dlsym(lib, "UnInit"));
  ASSERT_TRUE(init && uninit);
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(uninit(), 0);
  dlclose(lib);
}

// Gives each test its own folder, with strokes for the input, out for the model and log for the
// program's output. The strokes folder starts empty, which the empty-folder case relies on.
class PenloreDatagen : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"penlore-datagen"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    strokes_ = dir_ / "strokes";
    fs::create_directories(strokes_);
  }
  void TearDown() override { std::error_code ignored; }
  // A stroke folder of a few real characters, copied from the package.
  void CopyCharacters(std::initializer_list<uint32_t> codes) {
    // Overwriting matters: the missing-input cases first write a broken file for 0x4E00 and later
    // copy the real one over it, and copy_file reports an error when the target exists.
    for (uint32_t c : codes)
      fs::copy_file(fs::path(PENLORE_STROKE_DATA_DIR) / (platform::CodePointToUtf8(c) + ".json"),
                    strokes_ / (platform::CodePointToUtf8(c) + ".json"),
                    fs::copy_options::overwrite_existing);
    // The licence travels with the characters because the generator refuses a stroke folder
    // without it.
    for (const char* f : {"ARPHICPL.TXT", "package.json"})
      fs::copy_file(fs::path(PENLORE_STROKE_DATA_DIR) / f, strokes_ / f,
                    fs::copy_options::overwrite_existing);
  }
  // Returns the generator's exit code, or -1 if the command did not exit normally. The single
  // quotes keep paths with spaces whole, and 2>&1 must follow the log redirection so that error
  // messages land in the log as well.
  int Run(const std::string& strokes, const std::string& unihan, std::string* output) {
    std::string cmd = std::string(PENLORE_DATAGEN) + " model '" + strokes + "' '" + unihan + "' '" +
                      (dir_ / "out" / "Penlore.dat").string() + "' > '" + (dir_ / "log").string() +
                      "' 2>&1";
    fs::create_directories(dir_ / "out");
    // The result is a wait status, not an exit code: on Linux an exit code of 1 arrives as 256,
    // hence the macros below.
    int status = std::system(cmd.c_str());
    *output = vtest::ReadFile(dir_ / "log");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_, strokes_;
};

// The cases share one folder and depend on their order. The stroke folder is empty for the second,
// gets a character without medians in the third, has it replaced by a complete set in the fourth,
// and loses only the licence in the fifth.
TEST_F(PenloreDatagen, MissingOrEmptyInputFailsWithoutAModel) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string strokes, unihan, message;
  } cases[] = {
      {"no stroke folder", [] {}, (dir_ / "nothing").string(), PENLORE_UNIHAN_DIR,
       "no stroke data folder"},
      {"an empty stroke folder", [] {}, strokes_.string(), PENLORE_UNIHAN_DIR,
       "no character files"},
      {"a character without medians",
       [&] {
         std::ofstream(strokes_ / (platform::CodePointToUtf8(0x4E00) + ".json"))
             << R"({"strokes": []})";
       },
       strokes_.string(), PENLORE_UNIHAN_DIR, "no \"medians\""},
      {"no Unihan folder", [&] { CopyCharacters({0x4E00}); }, strokes_.string(),
       (dir_ / "nothing").string(), "Unihan_OtherMappings"},
      {"no licence", [&] { fs::remove(strokes_ / "ARPHICPL.TXT"); }, strokes_.string(),
       PENLORE_UNIHAN_DIR, "ARPHICPL.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    std::string output;
    // Exactly 1 is a reported refusal. A generator killed by a signal would give -1 or 128 plus
    // the signal number instead.
    EXPECT_EQ(Run(c.strokes, c.unihan, &output), 1);
    EXPECT_NE(output.find("penlore_datagen: "), std::string::npos) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "Penlore.dat"));
  }
}

TEST_F(PenloreDatagen, AFewCharactersTrainAModelThatKnowsThem) {
  const uint32_t codes[] = {0x4E00, 0x5341, 0x53E3, 0x4EBA, 0x6C34};
  // The codes are repeated because an initializer_list parameter cannot take an array. Keep both
  // lists in step, or the loop below asks for a stroke file that was never copied.
  CopyCharacters({0x4E00, 0x5341, 0x53E3, 0x4EBA, 0x6C34});
  std::string output;
  ASSERT_EQ(Run(strokes_.string(), PENLORE_UNIHAN_DIR, &output), 0) << output;
  const std::string blob = vtest::ReadFile(dir_ / "out" / "Penlore.dat");
  SectionView hwr;
  ASSERT_TRUE(ReadSection(reinterpret_cast<const uint8_t*>(blob.data()),
                          static_cast<int64_t>(blob.size()), 0, &hwr));
  CharClassifier classifier;
  ASSERT_EQ(classifier.LoadModel(hwr.payload, hwr.length), 1);
  for (uint32_t code : codes) {
    auto ink = ToInk(RenderJittered(ReadCharStrokes(strokes_.string(), code),
                                    InkSeed(SeedRange::kTest, code, 1)));
    uint32_t got[5];
    int32_t scores[5];
    ASSERT_GT(classifier.Recognize(ink.data(), static_cast<int>(ink.size()), got, scores, 5), 0);
    EXPECT_EQ(got[0], code) << std::hex << code;
  }
  // Fixed seeds: a second run writes the same bytes.
  ASSERT_EQ(Run(strokes_.string(), PENLORE_UNIHAN_DIR, &output), 0) << output;
  // The second run writes to the same path, so the first run's bytes survive only in blob.
  EXPECT_EQ(vtest::ReadFile(dir_ / "out" / "Penlore.dat"), blob);
}

TEST_F(PenloreDatagen, CommittedInkFixtureIsWhatTheGeneratorWrites) {
  const fs::path fresh = dir_ / "ink.txt";
  std::string cmd = std::string(PENLORE_DATAGEN) + " fixture '" + PENLORE_STROKE_DATA_DIR + "' '" +
                    fresh.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // When drawing changes on purpose, the fixture is written again with this command.
  EXPECT_EQ(vtest::ReadFile(fresh), vtest::ReadFile(PENLORE_INK_FIXTURE)) << cmd;
  std::istringstream lines(vtest::ReadFile(fresh));
  int clean = 0, jittered = 0, written = 0;
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the start of the line, so each
    // comparison adds 1 for a line with that prefix and 0 otherwise.
    clean += line.rfind("clean ", 0) == 0;
    jittered += line.rfind("jittered ", 0) == 0;
    written += line.rfind("line ", 0) == 0;
  }
  EXPECT_EQ(clean, 30);
  EXPECT_EQ(jittered, 30);
  EXPECT_EQ(written, 2);
}

}  // namespace
}  // namespace penlore::tools
