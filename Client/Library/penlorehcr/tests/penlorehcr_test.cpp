// penlorehcr through a scripted engine: every case loads its own copy of the wrapper from a
// temporary folder holding the fake "Penlore.dll" and the model files the case needs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using vtest::TempDir;
using vtest::WriteFile;

// Drives a loaded shared library through its four exported functions and checks both what they
// return and what reached the engine behind them. Wrapper puts the libraries in a temporary folder
// and opens the fake engine itself as well; dlopen keeps one instance per file, so the counters
// and scripted answers reached through that handle are the ones the wrapper's calls use. A test
// normally scripts an answer, sends a request and then reads back calls, points or parameters.
// HcrTest supplies the usual starting state, a model file followed by a successful Init, while the
// start-up tests build a Wrapper themselves so they can vary that state.
enum class Engine { kFake, kBroken };

// A private copy of the wrapper with the engine and model files laid out beside it.
class Wrapper {
 public:
  // dlopen tells libraries apart by file, so a fresh copy per object gives each test its own
  // globals. Loading the original path twice would share the initialised state between tests.
  explicit Wrapper(Engine engine = Engine::kFake) {
    if (engine == Engine::kFake) {
      fs::copy_file(FAKE_ENGINE_PATH, dir_ / "libPenlore.so");
      engine_ = dlopen((dir_ / "libPenlore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      EXPECT_NE(engine_, nullptr) << dlerror();
    } else {
      // Plain text makes loading the engine fail. engine_ stays null in this mode, so the helpers
      // built on Fake cannot be used.
      WriteFile(dir_ / "libPenlore.so", "not a library");
    }
    fs::copy_file(PENLOREHCR_PATH, dir_ / "libpenlorehcr.so");
    wrapper_ = dlopen((dir_ / "libpenlorehcr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(wrapper_, nullptr) << dlerror();
    Init = Export<int (*)()>("Init");
    RecognizeJSON = Export<char* (*)(const char*)>("RecognizeJSON");
    Pinyin2HZ = Export<char* (*)(const char16_t*)>("Pinyin2HZ");
    UnInit = Export<int (*)()>("UnInit");
  }
  // The wrapper is closed before the engine it calls. This body runs before the members are
  // destroyed, so both libraries are released while dir_ still exists. UnInit is not called here.
  ~Wrapper() {
    if (wrapper_) dlclose(wrapper_);
    if (engine_) dlclose(engine_);
  }

  fs::path dir() const { return dir_.path(); }

  // A result as a string (nullopt-like "<null>" for NULL), released the way callers must.
  static std::string Take(char* result) {
    // The marker keeps a NULL result distinct from an empty text in comparisons.
    if (!result) return "<null>";
    std::string text = result;
    std::free(result);
    return text;
  }
  std::string Recognize(const std::string& request) { return Take(RecognizeJSON(request.c_str())); }
  std::string Pinyin(const std::u16string& syllable) { return Take(Pinyin2HZ(syllable.c_str())); }

  template <typename Fn>
  Fn Fake(const char* name) {
    // Needs Engine::kFake: a missing symbol is reported but still returned as null, and the
    // helpers below call the pointer at once.
    void* symbol = engine_ ? dlsym(engine_, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }
  int Calls(const char* name) { return Fake<int (*)(const char*)>("FakePenlore_Calls")(name); }
  std::string Model() {
    int size = 0;
    const char* bytes = Fake<const char* (*)(int*)>("FakePenlore_Model")(&size);
    return std::string(bytes, static_cast<size_t>(size));
  }
  // The text and the engine's return value are set separately, so a test can pair a text with a
  // failure code. The explicit length lets the text hold zeros.
  void Answer(const std::u16string& units, int result) {
    Fake<void (*)(const char16_t*, int, int)>("FakePenlore_SetText")(
        units.data(), static_cast<int>(units.size()), result);
  }
  std::vector<std::pair<int, int>> Params() {
    // Room for 32 pairs of two ints. The capacity passed is in pairs, and the loop stops at 32
    // even if the engine reports more.
    int pairs[64];
    int n = Fake<int (*)(int*, int)>("FakePenlore_Params")(pairs, 32);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n && i < 32; ++i) out.emplace_back(pairs[2 * i], pairs[2 * i + 1]);
    return out;
  }
  std::vector<std::pair<int, int>> Points() {
    int n = 0;
    const int16_t* p = Fake<const int16_t* (*)(int*)>("FakePenlore_Points")(&n);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(p[2 * i], p[2 * i + 1]);
    return out;
  }
  int RecognitionCalls() {
    return Calls("Inkr_RecognizeHZ") + Calls("Inkr_RecognizeEnglishMultiLine");
  }

  int (*Init)() = nullptr;
  char* (*RecognizeJSON)(const char*) = nullptr;
  char* (*Pinyin2HZ)(const char16_t*) = nullptr;
  int (*UnInit)() = nullptr;

 private:
  template <typename Fn>
  Fn Export(const char* name) {
    void* symbol = wrapper_ ? dlsym(wrapper_, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  TempDir dir_;
  void* engine_ = nullptr;
  void* wrapper_ = nullptr;
};

// An initialised wrapper with the model beside it.
class HcrTest : public ::testing::Test {
 protected:
  // The model has to be there before Init, which gives 2 without it. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    WriteFile(hcr_.dir() / "Penlore.dat", "model");
    ASSERT_EQ(hcr_.Init(), 0);
  }
  Wrapper hcr_;
};

// Builds the JSON array for n points: Points(3) gives [[0,1],[1,1],[2,1]].
std::string Points(int n) {
  std::string data = "[";
  for (int i = 0; i < n; ++i) data += (i ? ",[" : "[") + std::to_string(i) + ",1]";
  return data + "]";
}

const std::string kChinese = "2147483904";  // 0x80000100

// ---- start-up ----

TEST(HcrInitTest, ReadsTheModelBesideTheModuleElseUnderKelmIme) {
  // The last row puts different contents in both places, so the model read back shows which one
  // wins.
  struct Case {
    bool beside, kelm;
    const char* model;
  } cases[] = {{true, false, "beside"}, {false, true, "kelm"}, {true, true, "beside"}};
  for (const Case& c : cases) {
    Wrapper hcr;
    if (c.beside) WriteFile(hcr.dir() / "Penlore.dat", "beside");
    if (c.kelm) WriteFile(hcr.dir() / "KelmIme" / "Penlore.dat", "kelm");
    EXPECT_EQ(hcr.Init(), 0) << c.model;
    EXPECT_EQ(hcr.Model(), c.model);
  }
}

TEST(HcrInitTest, MissingModelOrEngineGives2AndLeavesEveryCallRefused) {
  {
    Wrapper hcr;
    // Capturing has to start before Init, which writes the message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(hcr.Init(), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't open file " + (hcr.dir() / "KelmIme/Penlore.dat").string() + "\n"),
              std::string::npos)
        << err;
    // With no model the engine is not even started.
    EXPECT_EQ(hcr.Calls("Inkr_Init"), 0);
    EXPECT_EQ(hcr.Recognize("{\"lan\":0,\"data\":" + Points(6) + "}"), "<null>");
    EXPECT_EQ(hcr.Pinyin(u"hao"), "<null>");
    EXPECT_EQ(hcr.UnInit(), -1);
    // Counts cannot cancel out, so a sum of 0 means that none of these engine functions ran.
    EXPECT_EQ(hcr.RecognitionCalls() + hcr.Calls("py2hz") + hcr.Calls("Inkr_Exit"), 0);

    // The model turns up later: a new Init succeeds.
    WriteFile(hcr.dir() / "Penlore.dat", "late");
    EXPECT_EQ(hcr.Init(), 0);
    EXPECT_EQ(hcr.Model(), "late");
  }
  {
    Wrapper hcr(Engine::kBroken);
    WriteFile(hcr.dir() / "Penlore.dat", "model");
    testing::internal::CaptureStdout();
    EXPECT_EQ(hcr.Init(), 2);
    // The whole output is compared, so even an added line end would fail. A missing engine is
    // reported on stdout, a missing model on stderr.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loadLibray Penlore.dll failed");
    EXPECT_EQ(hcr.Recognize("{\"lan\":0,\"data\":" + Points(6) + "}"), "<null>");
  }
}

TEST(HcrInitTest, EngineStartUpFailureIsPassedOnAndRefusesRecognition) {
  Wrapper hcr;
  WriteFile(hcr.dir() / "Penlore.dat", "model");
  hcr.Fake<void (*)(int)>("FakePenlore_SetInitResult")(-5);
  EXPECT_EQ(hcr.Init(), -5);
  EXPECT_EQ(hcr.Recognize("{\"lan\":0,\"data\":" + Points(6) + "}"), "<null>");
  EXPECT_EQ(hcr.RecognitionCalls(), 0);
}

TEST_F(HcrTest, UnInitEndsTheEngineAndInitStartsItAgainOnTheSameModel) {
  hcr_.Answer(u"ok", 2);
  EXPECT_EQ(hcr_.UnInit(), 0);
  EXPECT_EQ(hcr_.UnInit(), -1);
  EXPECT_EQ(hcr_.Recognize("{\"lan\":0,\"data\":" + Points(6) + "}"), "<null>");
  EXPECT_EQ(hcr_.RecognitionCalls(), 0);
  EXPECT_EQ(hcr_.Init(), 0);
  // The first start was in SetUp. The answer scripted before UnInit still holds after the restart,
  // as the "ok" below shows.
  EXPECT_EQ(hcr_.Calls("Inkr_Init"), 2);
  EXPECT_EQ(hcr_.Model(), "model");
  EXPECT_EQ(hcr_.Recognize("{\"lan\":0,\"data\":" + Points(6) + "}"), "ok");
}

// ---- recognition ----

TEST_F(HcrTest, FourPointsAreNotAskedForFiveAreWithTheParametersInOrder) {
  hcr_.Answer(u"hi", 2);
  // Stroke ends count as points; nothing is added after the last one.
  EXPECT_EQ(hcr_.Recognize("{\"lan\":0,\"data\":[[1,2],[3,4],[-1,-1],[5,6]]}"), "<null>");
  EXPECT_EQ(hcr_.RecognitionCalls(), 0);
  EXPECT_TRUE(hcr_.Params().empty());

  EXPECT_EQ(hcr_.Recognize("{\"manner\":8194,\"mode\":3,\"lan\":0,"
                           "\"data\":[[1,2],[3,4],[-1,-1],[5,6],[-1,-1]]}"),
            "hi");
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(hcr_.Points(), (P{{1, 2}, {3, 4}, {-1, -1}, {5, 6}, {-1, -1}}));
  // Each pair is a parameter number and its value: 0 takes lan, 2 manner and 1 mode, while 4 gets
  // 10, which the request does not mention. The refused request above left nothing in the list.
  EXPECT_EQ(hcr_.Params(), (P{{0, 0}, {2, 8194}, {1, 3}, {4, 10}}));
  EXPECT_EQ(hcr_.Fake<int (*)()>("FakePenlore_TextSize")(), 1024);
}

TEST_F(HcrTest, CoordinatesAreCutTo16Bits) {
  hcr_.Answer(u"x", 1);
  EXPECT_EQ(hcr_.Recognize("{\"lan\":0,\"data\":[[70000,-70000],[32768,0],[0,0],[0,0],[0,0]]}"),
            "x");
  // The low 16 bits are kept and read as signed: 70000 - 65536 = 4464, -70000 + 65536 = -4464, and
  // 32768 becomes -32768.
  EXPECT_EQ(hcr_.Points()[0], std::make_pair(4464, -4464));
  EXPECT_EQ(hcr_.Points()[1], std::make_pair(-32768, 0));
}

// The last type is one above the Chinese one, which shows that the whole value is compared and not
// just its high bit.
TEST_F(HcrTest, ChineseTypeRunsChineseRecognitionAndEveryOtherTypeEnglish) {
  struct Case {
    std::string lan;
    const char* engine_call;
  } cases[] = {{kChinese, "Inkr_RecognizeHZ"},
               {"0", "Inkr_RecognizeEnglishMultiLine"},
               {"2147483905", "Inkr_RecognizeEnglishMultiLine"}};
  for (const Case& c : cases) {
    int before = hcr_.Calls(c.engine_call);
    hcr_.Answer(u"abc", 3);
    EXPECT_EQ(hcr_.Recognize("{\"lan\":" + c.lan + ",\"data\":" + Points(5) + "}"), "abc") << c.lan;
    EXPECT_EQ(hcr_.Calls(c.engine_call), before + 1) << c.lan;
    // Parameters pile up over the requests, so the last four belong to this one and the first of
    // those is the type. It is compared as a signed int: 2147483904 arrives as -2147483392.
    auto params = hcr_.Params();
    ASSERT_GE(params.size(), 4u);
    EXPECT_EQ(params[params.size() - 4], std::make_pair(0, static_cast<int>(std::stoul(c.lan))));
  }
  // Three requests made three calls in total, so no request ran both recognisers.
  EXPECT_EQ(hcr_.RecognitionCalls(), 3);
}

// Texts holding a zero are built with an explicit length, since a plain literal would end at the
// zero. The emoji takes two UTF-16 units, which is why that result is 3, yet it yields a single
// question mark.
TEST_F(HcrTest, ResultsComeInTheAnsiCodePage) {
  struct Case {
    std::string lan;
    std::u16string units;
    int result;
    std::string expected;
  } cases[] = {
      {kChinese, u"你好", 2, platform::Utf8ToAnsi("你好")},
      // The engine ends the whole text with one 0; every stretch before a 0 is kept.
      {kChinese, std::u16string(u"你\0好", 3), 3, platform::Utf8ToAnsi("你好")},
      {kChinese, u"中😀", 3, platform::Utf8ToAnsi("中") + "?"},  // no GBK form
      {"0", u"hello\nworld", 11, "hello\nworld"},
      {"0", std::u16string(u"ab\0cd", 5), 5, "ab"},  // English stops at the first 0
  };
  for (const Case& c : cases) {
    hcr_.Answer(c.units, c.result);
    EXPECT_EQ(hcr_.Recognize("{\"lan\":" + c.lan + ",\"data\":" + Points(5) + "}"), c.expected);
  }
}

// A text is scripted along with each code, so the NULL must come from the negative result and not
// from an empty answer.
TEST_F(HcrTest, EngineFailuresGiveNull) {
  for (const std::string& lan : {kChinese, std::string("0")}) {
    for (int code : {-2, -3}) {
      hcr_.Answer(u"x", code);
      EXPECT_EQ(hcr_.Recognize("{\"lan\":" + lan + ",\"data\":" + Points(5) + "}"), "<null>")
          << lan << " " << code;
    }
  }
}

// The engine is ready to answer "x", so a request that slipped through would show up in the result
// as well as in the counters.
TEST_F(HcrTest, BadRequestsGiveNullWithoutAskingTheEngine) {
  hcr_.Answer(u"x", 1);
  const std::string five = Points(5);
  const std::string cases[] = {
      "{\"lan\":0,\"data\":",                                // not JSON
      "[1,2,3]",                                             // not an object
      "{\"lan\":0,\"data\":{\"0\":[1,2]}}",                  // data not an array
      "{\"lan\":0,\"data\":\"[[1,2]]\"}",                    // data a text
      "{\"lan\":0}",                                         // no points at all
      "{\"lan\":0,\"data\":[[1],[2,3],[4,5],[6,7],[8,9]]}",  // an element that is no pair
      "{\"lan\":0,\"data\":[[\"1\",2],[2,3],[4,5],[6,7],[8,9]]}",
      "{\"lan\":0,\"data\":[[1.5,2],[2,3],[4,5],[6,7],[8,9]]}",
      "{\"lan\":-1,\"data\":" + five + "}",
      "{\"lan\":\"0\",\"data\":" + five + "}",
      "{\"lan\":0,\"manner\":\"x\",\"data\":" + five + "}",
      "{\"lan\":0,\"mode\":[],\"data\":" + five + "}",
      "{\"lan\":0,\"data\":" + std::string(2 << 20, '['),  // nested 2 MB deep
      "{\"lan\":0,\"x\":" + std::string(2 << 20, '{') + ",\"data\":" + five + "}",
  };
  // The message is cut to 80 characters because two of the requests run to over 2 million.
  for (const std::string& request : cases)
    EXPECT_EQ(hcr_.Recognize(request), "<null>") << request.substr(0, 80);
  EXPECT_EQ(hcr_.RecognizeJSON(nullptr), nullptr);
  EXPECT_EQ(hcr_.RecognitionCalls(), 0);
  // Bad requests are turned down before the first parameter is set, so the engine keeps no trace
  // of them.
  EXPECT_TRUE(hcr_.Params().empty());
}

// Recognition and pinyin are mixed in each thread, so the two entry points must exclude each other
// and not just themselves. Threads count successes in an atomic, and the checks run after the
// joins: 4 threads x 50 rounds x 2 calls = 400.
TEST_F(HcrTest, CallsFromManyThreadsNeverOverlapInTheEngine) {
  hcr_.Answer(u"ok", 2);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (hcr_.Recognize("{\"lan\":0,\"data\":" + Points(5) + "}") == "ok") ++good;
        if (hcr_.Pinyin(u"hao") == platform::Utf8ToAnsi("好")) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 400);
  EXPECT_EQ(hcr_.Fake<int (*)()>("FakePenlore_Overlaps")(), 0);
}

// ---- pinyin ----

TEST_F(HcrTest, PinyinGivesTheCharactersOfASyllable) {
  EXPECT_EQ(hcr_.Pinyin(u"zhong"), platform::Utf8ToAnsi("中钟忠"));
  EXPECT_EQ(hcr_.Calls("py2hz"), 2);  // once for the count, once for the characters
  // An unknown syllable, an empty one and a null pointer all give NULL, not an empty text.
  EXPECT_EQ(hcr_.Pinyin(u"xyz"), "<null>");
  EXPECT_EQ(hcr_.Pinyin(u""), "<null>");
  EXPECT_EQ(hcr_.Pinyin2HZ(nullptr), nullptr);
}

}  // namespace
