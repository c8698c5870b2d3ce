// The stand-in of the pad's engine library over penlorehcr's scripted recognition engine:
// each case loads its own copies of both from a temporary folder with the model beside them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "HcrResult.h"
#include "PenloreJsonAPI.h"
#include "test_support.h"

namespace quillpad {
namespace {

namespace fs = std::filesystem;

// Loads one pair of libraries for each object. The public function pointers come from kelm_, while
// the Engine* methods reach into engine_ to script its answers and to see what it was given. The
// tests set a text through engine_ and read it back through kelm_, so both handles must lead to
// the same loaded engine.
class StandIn {
 public:
  explicit StandIn(bool with_model = true) {
    fs::copy_file(FAKE_ENGINE_PATH, dir_ / "libPenlore.so");
    fs::copy_file(KELMHCR_PATH, dir_ / "libKelmHcr.so");
    if (with_model) vtest::WriteFile(dir_ / "Penlore.dat", "model");
    engine_ = dlopen((dir_ / "libPenlore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed load
    // is only recorded here and the remaining lines still run.
    EXPECT_NE(engine_, nullptr) << dlerror();
    kelm_ = dlopen((dir_ / "libKelmHcr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(kelm_, nullptr) << dlerror();
    Create = Sym<PenloreJsonAPI_loader::CreateFn>(kelm_, "KelmHcrModuleCreate");
    Destroy = Sym<PenloreJsonAPI_loader::DestroyFn>(kelm_, "KelmHcrModuleDestroy");
    Start = Sym<PenloreJsonAPI_loader::StartFn>(kelm_, "KelmHcrModuleStart");
    Append = Sym<PenloreJsonAPI_loader::AppendStrokesFn>(kelm_, "KelmHcrModuleAppendStrokes");
    GetResult = Sym<PenloreJsonAPI_loader::GetResultFn>(kelm_, "KelmHcrModuleGetResult");
    SetPredict = Sym<PenloreJsonAPI_loader::SetPredictDataFn>(kelm_, "KelmHcrSetPredictData");
    GetPredict = Sym<PenloreJsonAPI_loader::GetPredictResultFn>(kelm_, "KelmHcrGetPredictResult");
  }
  // This body runs before the members are destroyed, so both libraries are closed before dir_,
  // which holds their files, goes away.
  ~StandIn() {
    if (kelm_) dlclose(kelm_);
    if (engine_) dlclose(engine_);
  }

  // The escape leaves one backslash, so the path ends in "/\Penlore.dat". Create has to accept
  // that mixed separator and still find the model directly in the folder.
  std::string Params() const { return "__HWR_RES__=" + dir_.path() + "/\\Penlore.dat"; }
  // Returns 0 when Create fails, which is not a live handle: the handle test below expects 5006
  // for it.
  int NewInstance() {
    int handle = 0;
    EXPECT_EQ(Create(&handle, Params().c_str()), 0);
    return handle;
  }
  // The length is passed along because the text holds embedded zeros, one after each candidate; a
  // terminated string would end at the first of them.
  void EngineAnswers(const std::u16string& text) {
    Sym<void (*)(const char16_t*, int, int)>(engine_, "FakePenlore_SetText")(
        text.data(), static_cast<int>(text.size()), 0);
  }
  void EnginePredicts(const std::u16string& text) {
    Sym<void (*)(const char16_t*, int, int)>(engine_, "FakePenlore_SetPrediction")(
        text.data(), static_cast<int>(text.size()), 0);
  }
  // The engine keeps x and y interleaved, so point i is at p[2 * i] and p[2 * i + 1]. The pairs
  // are copied out and hold no pointer into the engine.
  std::vector<std::pair<int, int>> EnginePoints() {
    int n = 0;
    const int16_t* p = Sym<const int16_t* (*)(int*)>(engine_, "FakePenlore_Points")(&n);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(p[2 * i], p[2 * i + 1]);
    return out;
  }
  std::vector<std::pair<int, int>> EngineParams() {
    int pairs[64];
    int n = Sym<int (*)(int*, int)>(engine_, "FakePenlore_Params")(pairs, 32);
    std::vector<std::pair<int, int>> out;
    // The buffer has room for 32 pairs, so the loop stops there even if the engine reports a
    // larger count.
    for (int i = 0; i < n && i < 32; ++i) out.emplace_back(pairs[2 * i], pairs[2 * i + 1]);
    return out;
  }
  int EngineCalls(const char* name) {
    return Sym<int (*)(const char*)>(engine_, "FakePenlore_Calls")(name);
  }
  std::u16string EngineContext() {
    int n = 0;
    const uint16_t* p = Sym<const uint16_t* (*)(int*)>(engine_, "FakePenlore_Context")(&n);
    return std::u16string(p, p + n);
  }
  // The candidates of a result text as the pad reads them.
  std::u16string Read(int handle) {
    const char* result = nullptr;
    EXPECT_EQ(GetResult(handle, &result), 0);
    char16_t units[300] = {0};
    // count goes in as a capacity, below the 300 units of the buffer, and comes back as the number
    // of units written, zeros between candidates included.
    int count = 256;
    ParseHcrResult(result, units, nullptr, &count);
    return std::u16string(units, units + count);
  }

  PenloreJsonAPI_loader::CreateFn Create;
  PenloreJsonAPI_loader::DestroyFn Destroy;
  PenloreJsonAPI_loader::StartFn Start;
  PenloreJsonAPI_loader::AppendStrokesFn Append;
  PenloreJsonAPI_loader::GetResultFn GetResult;
  PenloreJsonAPI_loader::SetPredictDataFn SetPredict;
  PenloreJsonAPI_loader::GetPredictResultFn GetPredict;

 private:
  // Looks up one symbol and casts it to the type asked for. A null library skips dlsym, since a
  // null handle is RTLD_DEFAULT on Linux and would search the whole process instead of failing.
  template <typename Fn>
  static Fn Sym(void* library, const char* name) {
    void* symbol = library ? dlsym(library, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }
  // Declared before the handles, so the folder exists by the time the constructor body copies
  // files into it.
  qptest::TempDir dir_;
  void* engine_ = nullptr;
  void* kelm_ = nullptr;
};

// Both values exceed the largest int and become negative in the cast. They differ only in the bit
// 0x10, and the gesture test shows what that bit changes.
const int kChinese = static_cast<int>(0x8000090Bu);
const int kChineseGestures = static_cast<int>(0x8000091Bu);

TEST(KelmHcrTest, PointsGoToTheEngineAndItsCandidatesComeBackAsJson) {
  StandIn kelm;
  int handle = kelm.NewInstance();
  ASSERT_EQ(kelm.Start(handle, kChinese, 0x2003, 1, 50, 0, 0, 5000, 4000), 0);
  // A point with flag 0 ends a stroke whatever its coordinates: {-5, 3, 0} must reach the engine
  // as {-1, -1}, just like the regular marker.
  const InkPoint5 points[] = {{10, 20, 1}, {30, 40, 1}, {-1, -1, 0}, {50, 60, 1}, {-5, 3, 0}};
  ASSERT_EQ(kelm.Append(handle, points, 5), 0);
  // The 8 units are two, a zero, one, a zero, a surrogate pair and a zero. Seven are expected
  // back, because the candidate outside the basic plane is read as its leading surrogate alone.
  kelm.EngineAnswers(std::u16string(u"中国\0好\0\U0001F600\0", 8));
  EXPECT_EQ(kelm.Read(handle), std::u16string(u"中国\0好\0\xD83D\0", 7));
  EXPECT_EQ(kelm.EnginePoints(),
            (std::vector<std::pair<int, int>>{{10, 20}, {30, 40}, {-1, -1}, {50, 60}, {-1, -1}}));
  EXPECT_EQ(kelm.EngineParams(), (std::vector<std::pair<int, int>>{
                                     {0, static_cast<int>(0x80000100u)}, {2, 0x2003}, {4, 10}}));
  // A new start forgets the ink; single-character mode passes on.
  ASSERT_EQ(kelm.Start(handle, kChinese, 0x1000, 1, 50, 0, 0, 5000, 4000), 0);
  ASSERT_EQ(kelm.Append(handle, points, 3), 0);
  kelm.Read(handle);
  EXPECT_EQ(kelm.EnginePoints().size(), 3u);
  // The engine's parameter list grows over both starts. The first start left three pairs at 0 to
  // 2, so the second start's mode is its second pair, at index 4.
  EXPECT_EQ(kelm.EngineParams().at(4), (std::pair<int, int>{2, 0x1000}));
  EXPECT_EQ(kelm.Start(handle, kChinese, 0x2004, 1, 50, 0, 0, 5000, 4000), 5002);
}

// The pad writes in 0..4864 by 0..3840: the stand-in hands the engine its writing at the
// engine's own scale (a character within 80 units, a line 60 high; shape kept, 8 from the
// origin), and in single-character mode reads the engine's run-together candidates one
// character each.
TEST(KelmHcrTest, PadWritingIsScaledForTheEngineAndSingleCandidatesSplit) {
  using Points = std::vector<std::pair<int, int>>;
  // In the first case the ink is 400 wide and 1600 high, so 1600 becomes 80 and the scale is 1/20:
  // x 1400 gives 400 / 20 + 8 = 28 and y 2000 gives 88. The wide line goes by its height of 300,
  // which becomes 60 at 1/5, so x 3000 gives 608. The small character, 60 by 60, keeps both its
  // size and its place.
  struct Case {
    const char* what;
    int mode;
    std::vector<InkPoint5> ink;
    Points engine;
    std::u16string answer, read;
  } cases[] = {
      {"a tall character",
       0x1000,
       {{1000, 400, 1}, {1400, 2000, 1}, {-1, -1, 0}, {1200, 1200, 1}, {-1, -1, 0}},
       {{8, 8}, {28, 88}, {-1, -1}, {18, 48}, {-1, -1}},
       std::u16string(u"中申😀\0", 5),
       std::u16string(u"中\0申\0\xD83D\0", 6)},
      {"a wide line, by its height",
       0x2003,
       {{0, 1000, 1}, {3000, 1300, 1}, {-1, -1, 0}},
       {{8, 8}, {608, 68}, {-1, -1}},
       std::u16string(u"中国\0", 3),
       std::u16string(u"中国\0", 3)},
      {"a small character stays",
       0x1000,
       {{30, 40, 1}, {90, 100, 1}, {-1, -1, 0}},
       {{30, 40}, {90, 100}, {-1, -1}},
       std::u16string(u"口\0", 2),
       std::u16string(u"口\0", 2)},
  };
  // One instance serves all cases, so the comparison of points also checks that Start drops the
  // ink of the case before.
  StandIn kelm;
  int handle = kelm.NewInstance();
  for (const Case& c : cases) {
    ASSERT_EQ(kelm.Start(handle, kChinese, c.mode, 1, 50, 0, 0, 5000, 4000), 0) << c.what;
    ASSERT_EQ(kelm.Append(handle, c.ink.data(), static_cast<int>(c.ink.size())), 0) << c.what;
    kelm.EngineAnswers(c.answer);
    EXPECT_EQ(kelm.Read(handle), c.read) << c.what;
    EXPECT_EQ(kelm.EnginePoints(), c.engine) << c.what;
  }
}

TEST(KelmHcrTest, PredictionsAreUtf8) {
  StandIn kelm;
  int handle = kelm.NewInstance();
  kelm.EnginePredicts(u"国人民");
  // The text goes in as UTF-8 and must reach the engine as UTF-16, which EnginePredicts and
  // EngineContext use; the answer takes the way back.
  ASSERT_EQ(kelm.SetPredict(handle, "中"), 0);
  const char* result = nullptr;
  ASSERT_EQ(kelm.GetPredict(handle, &result), 0);
  EXPECT_STREQ(result, "国人民");
  EXPECT_EQ(kelm.EngineContext(), u"中");
}

TEST(KelmHcrTest, LineGesturesAnswerFirstOnlyWhenAsked) {
  // A single, nearly level stroke counts as a gesture: 120 to the right puts a space before the
  // engine's candidates, to the left a backspace. The plain type, a slanted stroke (40 across, 70
  // down) and two strokes leave the engine's answer alone.
  struct Case {
    int type;
    std::vector<InkPoint5> points;
    std::u16string expected;
  } cases[] = {
      {kChineseGestures,
       {{100, 50, 1}, {160, 52, 1}, {220, 51, 1}, {-1, -1, 0}},
       std::u16string(u" \0一\0", 4)},
      {kChineseGestures, {{220, 50, 1}, {100, 53, 1}, {-1, -1, 0}}, std::u16string(u"\b\0一\0", 4)},
      {kChinese, {{100, 50, 1}, {220, 51, 1}, {-1, -1, 0}}, std::u16string(u"一\0", 2)},
      {kChineseGestures, {{100, 50, 1}, {140, 120, 1}, {-1, -1, 0}}, std::u16string(u"一\0", 2)},
      {kChineseGestures,
       {{100, 50, 1}, {220, 51, 1}, {-1, -1, 0}, {100, 80, 1}, {220, 81, 1}, {-1, -1, 0}},
       std::u16string(u"一\0", 2)},
  };
  StandIn kelm;
  // Set once, before the instance exists; the answer has to last through the starts of all five
  // cases.
  kelm.EngineAnswers(std::u16string(u"一\0", 2));
  int handle = kelm.NewInstance();
  for (const Case& c : cases) {
    ASSERT_EQ(kelm.Start(handle, c.type, 0x2003, 1, 50, 0, 0, 5000, 4000), 0);
    ASSERT_EQ(kelm.Append(handle, c.points.data(), static_cast<int>(c.points.size())), 0);
    EXPECT_EQ(kelm.Read(handle), c.expected) << std::hex << c.type << " " << c.points.size();
  }
}

TEST(KelmHcrTest, UnknownOrDestroyedHandlesAnswer5006) {
  StandIn kelm;
  int first = kelm.NewInstance();
  int second = kelm.NewInstance();
  EXPECT_NE(first, second);
  ASSERT_EQ(kelm.Destroy(first), 0);
  const InkPoint5 point{1, 1, 1};
  const char* text = nullptr;
  // A destroyed handle, zero, a negative number and one not handed out must all be refused alike.
  for (int handle : {first, 0, -3, second + 100}) {
    EXPECT_EQ(kelm.Start(handle, kChinese, 0x2003, 1, 50, 0, 0, 5000, 4000), 5006) << handle;
    EXPECT_EQ(kelm.Append(handle, &point, 1), 5006);
    EXPECT_EQ(kelm.GetResult(handle, &text), 5006);
    EXPECT_EQ(kelm.SetPredict(handle, "中"), 5006);
    EXPECT_EQ(kelm.GetPredict(handle, &text), 5006);
    EXPECT_EQ(kelm.Destroy(handle), 5006);
  }
  // The refused calls, and the end of the first instance, must leave the second one working.
  EXPECT_EQ(kelm.Start(second, kChinese, 0x2003, 1, 50, 0, 0, 5000, 4000), 0);
  // The engine stops with the last instance, and starts again with the next.
  EXPECT_EQ(kelm.EngineCalls("Inkr_Exit"), 0);
  ASSERT_EQ(kelm.Destroy(second), 0);
  EXPECT_EQ(kelm.EngineCalls("Inkr_Exit"), 1);
  int third = kelm.NewInstance();
  EXPECT_EQ(kelm.EngineCalls("Inkr_Init"), 2);
  kelm.EngineAnswers(std::u16string(u"口\0", 2));
  // The new instance takes ink without a Start before it.
  ASSERT_EQ(kelm.Append(third, &point, 1), 0);
  EXPECT_EQ(kelm.Read(third), std::u16string(u"口\0", 2));
}

TEST(KelmHcrTest, NoModelNoInstance) {
  StandIn kelm(/*with_model=*/false);
  int handle = -1;
  EXPECT_NE(kelm.Create(&handle, kelm.Params().c_str()), 0);
  EXPECT_NE(kelm.Create(&handle, "no resource named"), 0);
  // Both failed calls must leave the caller's handle as it was.
  EXPECT_EQ(handle, -1);
  EXPECT_NE(kelm.Create(nullptr, kelm.Params().c_str()), 0);
}

}  // namespace
}  // namespace quillpad
