// The engine library as its callers load it: a private load of the real libPenlore.so per case.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "BlobBuilder.h"
#include "GuardedMemory.h"
#include "Penlore.h"
#include "penlore/classifier/ClassifierEngine.h"
#include "temp_dir.h"

namespace penlore::testing {
namespace {

namespace fs = std::filesystem;

// One load of the library; unloading it drops the module state with it.
class Penlore {
 public:
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so the exports are fetched by
  // name. The pointer types come from the declarations in Penlore.h, so a changed signature there
  // reaches the tests at compile time. The checks are EXPECT because a gtest ASSERT returns from
  // its function, which a constructor does not allow; after a failed load the pointers are null.
  explicit Penlore(const std::string& path = PENLORE_PATH) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    Init = Fn<decltype(&Inkr_Init)>("Inkr_Init");
    Exit = Fn<decltype(&Inkr_Exit)>("Inkr_Exit");
    SetParam = Fn<decltype(&Inkr_SetParam)>("Inkr_SetParam");
    GetParam = Fn<decltype(&Inkr_GetParam)>("Inkr_GetParam");
    LoadUserDict = Fn<decltype(&Inkr_LoadUserDict)>("Inkr_LoadUserDict");
    LearnChar = Fn<decltype(&Inkr_LearnChar)>("Inkr_LearnChar");
    SetWritingArea = Fn<decltype(&Inkr_SetWritingArea)>("Inkr_SetWritingArea");
    Predict = Fn<decltype(&Inkr_Predict)>("Inkr_Predict");
    Action = Fn<decltype(&Inkr_Action)>("Inkr_Action");
    Trad2Simp = Fn<decltype(&Inkr_Trad2Simp)>("Inkr_Trad2Simp");
    Simp2Trad = Fn<decltype(&Inkr_Simp2Trad)>("Inkr_Simp2Trad");
    GetHomophone = Fn<decltype(&Inkr_GetHomophone)>("Inkr_GetHomophone");
    Recognize = Fn<decltype(&Inkr_Recognize)>("Inkr_Recognize");
    InitRealTime = Fn<decltype(&Inkr_InitRealTimeRecog)>("Inkr_InitRealTimeRecog");
    ProcessPoints = Fn<decltype(&Inkr_ProcessPoints)>("Inkr_ProcessPoints");
    UpdateResult = Fn<decltype(&Inkr_UpdateRecogResult)>("Inkr_UpdateRecogResult");
    GetResult = Fn<decltype(&Inkr_GetRecogResult)>("Inkr_GetRecogResult");
    ExitRealTime = Fn<decltype(&Inkr_ExitRealTimeRecog)>("Inkr_ExitRealTimeRecog");
    GetResultPoint = Fn<decltype(&Inkr_GetResultPoint)>("Inkr_GetResultPoint");
    Py2Hz = Fn<decltype(&py2hz)>("py2hz");
    Py2Bz = Fn<decltype(&py2bz)>("py2bz");
    Py2Monophone = Fn<decltype(&py2monophone)>("py2monophone");
  }
  // Only the handle is released; Inkr_Exit is not called, so a test that wants the engine ended
  // through the API has to call Exit itself.
  ~Penlore() {
    if (handle_) dlclose(handle_);
  }
  // A copy would hold the same handle and close it a second time.
  Penlore(const Penlore&) = delete;
  Penlore& operator=(const Penlore&) = delete;

  // The library gets a pointer and a size, not a copy made here, so the caller decides how long
  // the bytes live.
  int InitWith(const Bytes& blob) { return Init(blob.data(), static_cast<int>(blob.size())); }
  // Reads parameters 0 to 4 in order: type, flags, engine mode, language-model mode and candidate
  // count. One comparison of the array then covers them together, including those a call had no
  // business changing.
  std::array<int, 5> Params() {
    return {GetParam(0), GetParam(1), GetParam(2), GetParam(3), GetParam(4)};
  }

  decltype(&Inkr_Init) Init;
  decltype(&Inkr_Exit) Exit;
  decltype(&Inkr_SetParam) SetParam;
  decltype(&Inkr_GetParam) GetParam;
  decltype(&Inkr_LoadUserDict) LoadUserDict;
  decltype(&Inkr_LearnChar) LearnChar;
  decltype(&Inkr_SetWritingArea) SetWritingArea;
  decltype(&Inkr_Predict) Predict;
  decltype(&Inkr_Action) Action;
  decltype(&Inkr_Trad2Simp) Trad2Simp;
  decltype(&Inkr_Simp2Trad) Simp2Trad;
  decltype(&Inkr_GetHomophone) GetHomophone;
  decltype(&Inkr_Recognize) Recognize;
  decltype(&Inkr_InitRealTimeRecog) InitRealTime;
  decltype(&Inkr_ProcessPoints) ProcessPoints;
  decltype(&Inkr_UpdateRecogResult) UpdateResult;
  decltype(&Inkr_GetRecogResult) GetResult;
  decltype(&Inkr_ExitRealTimeRecog) ExitRealTime;
  decltype(&Inkr_GetResultPoint) GetResultPoint;
  decltype(&py2hz) Py2Hz;
  decltype(&py2bz) Py2Bz;
  decltype(&py2monophone) Py2Monophone;

 private:
  template <typename F>
  F Fn(const char* name) {
    // On glibc a null handle is RTLD_DEFAULT, which would search the whole process. The check
    // keeps a failed load from picking up a symbol of the same name elsewhere.
    void* symbol = handle_ ? dlsym(handle_, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    // Turning an object pointer into a function pointer is only conditionally supported in C++,
    // but POSIX requires it to work for what dlsym returns.
    return reinterpret_cast<F>(symbol);
  }
  void* handle_ = nullptr;
};

// The value does not fit a positive int, so it is cast once here; parameter 0 comes back from
// GetParam as the same negative int.
constexpr int kType = static_cast<int>(0x80000200u);
// The parameters right after a successful Init with a classifier, in the order of Params().
constexpr std::array<int, 5> kDefaults = {kType, 1, 0x1000, 0x3000, 10};
// GetParam answers -2 for each of the five ids while there has been no Init, so a whole array of
// -2 proves that no engine was left behind.
constexpr std::array<int, 5> kNotInitialised = {-2, -2, -2, -2, -2};

// A user-data buffer with room for the three models of the five-character blob.
std::vector<uint8_t> UserBuffer() { return std::vector<uint8_t>(4 + 3 * kUserAreaBytes); }
int LearnedEntries(const std::vector<uint8_t>& user) {
  int32_t n;
  // memcpy reads the count without asking for alignment. The buffer must hold at least 12 bytes,
  // since bytes 8 to 11 are read.
  std::memcpy(&n, user.data() + 8, 4);  // the magic word, then the first model's entry count
  return n;
}

// Turns a drawn character into the points the exports take. Inside this namespace a plain HwrPoint
// means penlore::HwrPoint, a different type, hence the leading colons. The index is not checked
// and must name one of the characters of FiveCharacters().
std::vector<::HwrPoint> InkOf(int index) {
  std::vector<::HwrPoint> out;
  const std::vector<DrawnChar> chars = FiveCharacters();
  for (const penlore::HwrPoint& p : chars[static_cast<size_t>(index)].ink)
    out.push_back({p.x, p.y});
  return out;
}

struct ParamRow {
  const char* name;
  bool init;                                              // Inkr_Init with the hwr + lms blob first
  // The row's lambda makes the calls. Setup calls before the last one check their own results
  // inside it, so result judges only the call the row is about.
  std::function<int(Penlore&, const Bytes& blob)> calls;  // answers the last call's result
  int result;
  std::array<int, 5> params;
};

// Runs the rows one by one, each on its own load of the library, so no parameter can leak from one
// row to the next. A row compares both the answer and the full set of parameters: a refused value
// must answer -3 and leave the five as they were.
TEST(PenloreApi, ParametersFollowTheirRulesAndRefusalsChangeNothing) {
  std::vector<uint8_t> user = UserBuffer();
  // Some accepted values change other parameters too. Flag 8 on the default type gives flags
  // 0x1009, which is 8 with 1 and 0x1000 added, and the type gains bit 0x2000. Mode 0x2001 or
  // 0x2003 turns flags 1 into 0x11.
  const std::vector<ParamRow> rows = {
      {"second Init with the same blob keeps the parameters",
       true,
       [](Penlore& p, const Bytes& blob) {
         // 5 differs from the default of 10, so an Init that started over would show up as 10 in
         // the expected parameters.
         EXPECT_EQ(p.SetParam(4, 5), 0);
         return p.InitWith(blob);
       },
       0,
       {kType, 1, 0x1000, 0x3000, 5}},
      {"a count above 10", true, [](Penlore& p, const Bytes&) { return p.SetParam(4, 11); }, -3,
       kDefaults},
      {"a negative count", true, [](Penlore& p, const Bytes&) { return p.SetParam(4, -1); }, -3,
       kDefaults},
      {"value 0 for type", true, [](Penlore& p, const Bytes&) { return p.SetParam(0, 0); }, -3,
       kDefaults},
      {"value 0 for mode", true, [](Penlore& p, const Bytes&) { return p.SetParam(2, 0); }, -3,
       kDefaults},
      {"value 0 for lm mode", true, [](Penlore& p, const Bytes&) { return p.SetParam(3, 0); }, -3,
       kDefaults},
      {"lm mode 0x3003", true, [](Penlore& p, const Bytes&) { return p.SetParam(3, 0x3003); }, -3,
       kDefaults},
      {"lm mode 0x3004",
       true,
       [](Penlore& p, const Bytes&) { return p.SetParam(3, 0x3004); },
       0,
       {kType, 1, 0x1000, 0x3004, 10}},
      {"unknown parameter", true, [](Penlore& p, const Bytes&) { return p.SetParam(7, 1); }, -3,
       kDefaults},
      {"unknown engine mode", true, [](Penlore& p, const Bytes&) { return p.SetParam(2, 0x2005); },
       -3, kDefaults},
      {"count 5 in list mode",
       true,
       [](Penlore& p, const Bytes&) {
         EXPECT_EQ(p.SetParam(2, 0x2001), 0);
         return p.SetParam(4, 5);
       },
       0,
       {kType, 0x11, 0x2001, 0x3000, 5}},
      {"rotation flag on a Chinese type",
       true,
       [](Penlore& p, const Bytes&) { return p.SetParam(1, 8); },
       0,
       {static_cast<int>(0x80002200u), 0x1009, 0x1000, 0x3000, 10}},
      {"SetParam before Init", false, [](Penlore& p, const Bytes&) { return p.SetParam(4, 5); }, -2,
       kNotInitialised},
      {"SetParam after a load through Inkr_Action only", false,
       [](Penlore& p, const Bytes& blob) {
         // The record is zeroed first, so its marks start at 0 and the mark checked below can only
         // come from this request.
         ActionRequest r{};
         r.code = 0x10000006;  // learn a word: runs the load stage first
         uint16_t word[] = {0x4E00, 0x4E01};
         ActionWord w{word, 2};
         r.word = &w;
         r.blob1 = blob.data();
         r.blob1Size = static_cast<int32_t>(blob.size());
         EXPECT_EQ(p.Action(&r), -2);  // loaded, but no user words to learn into
         // The mark is set although the request as a whole answered -2: the load step is marked on
         // its own, not by the outcome of the learning after it.
         EXPECT_EQ(r.blob1Mark, 0x12345678);
         return p.SetParam(4, 5);
       },
       -2, kNotInitialised},
      {"second user buffer without a detach", true,
       [&user](Penlore& p, const Bytes&) {
         // The same pointer and size are given twice. Even so the second call is refused: a buffer
         // has to be detached before one is attached again.
         EXPECT_EQ(p.LoadUserDict(user.data(), static_cast<int>(user.size())), 0);
         return p.LoadUserDict(user.data(), static_cast<int>(user.size()));
       },
       -2, kDefaults},
      {"LearnChar without user data", true,
       [](Penlore& p, const Bytes&) {
         // The ink is a proper drawn character, so the -2 speaks of the missing user data and not
         // of the points.
         std::vector<::HwrPoint> ink = InkOf(0);
         return p.LearnChar(ink.data(), static_cast<int>(ink.size()), 0x4E00);
       },
       -2, kDefaults},
      {"writing area", true,
       [](Penlore& p, const Bytes&) { return p.SetWritingArea(0, 800, 0, 600); }, 0, kDefaults},
      {"an inverted writing area", true,
       [](Penlore& p, const Bytes&) { return p.SetWritingArea(800, 0, 0, 600); }, -3, kDefaults},
      {"an empty writing area", true,
       [](Penlore& p, const Bytes&) { return p.SetWritingArea(0, 800, 600, 600); }, -3, kDefaults},
      {"a writing area whose edges sum past 32 bits", true,
       [](Penlore& p, const Bytes&) {
         // The height is only 600, but top and bottom add up to 4,294,966,694, which a 32-bit int
         // cannot hold. The refusal therefore depends on the sum of the edges, not on their
         // distance.
         return p.SetWritingArea(0, 800, INT32_MAX - 600, INT32_MAX);
       },
       -3, kDefaults},
      {"line mode, a writing area taller than 32 bits",
       true,
       [](Penlore& p, const Bytes&) {
         // The height here is 4,294,967,295, which would wrap to -1 in 32 bits. The mode is
         // changed first, so its parameters (flags 0x11, mode 0x2001) must remain after the
         // refused area.
         EXPECT_EQ(p.SetParam(2, 0x2001), 0);
         return p.SetWritingArea(0, 800, INT32_MIN, INT32_MAX);
       },
       -3,
       {kType, 0x11, 0x2001, 0x3000, 10}},
      {"area mode, a writing area wider than 32 bits",
       true,
       [](Penlore& p, const Bytes&) {
         // The same reach as in the row before, now in the width and in mode 0x2003, so both
         // directions are checked.
         EXPECT_EQ(p.SetParam(2, 0x2003), 0);
         return p.SetWritingArea(INT32_MIN, INT32_MAX, 0, 600);
       },
       -3,
       {kType, 0x11, 0x2003, 0x3000, 10}},
  };
  // Made once, outside the loop, so the bytes outlive every engine that the rows start on them.
  const Bytes blob = HwrAndLms();
  for (const ParamRow& row : rows) {
    SCOPED_TRACE(row.name);
    Penlore p;
    if (row.init) {
      // ASSERT leaves the whole test, not only this row: without a working Init the remaining rows
      // would tell nothing.
      ASSERT_EQ(p.InitWith(blob), 0);
    }
    // The calls must run before Params() is read, because the expected parameters are those after
    // the last call.
    EXPECT_EQ(row.calls(p, blob), row.result);
    EXPECT_EQ(p.Params(), row.params);
    // The result is not compared, since rows without an Init have no engine to end.
    p.Exit();
  }
}

// The inner scope closes the only handle this test opened. dlopen with RTLD_NOLOAD then loads
// nothing: it answers a handle only if the library is still resident, so null proves the unload.
// The fresh load that follows must know nothing of the Init and the count of 3.
TEST(PenloreApi, UnloadingTheLibraryDropsItsState) {
  {
    Penlore p;
    ASSERT_EQ(p.InitWith(HwrAndLms()), 0);
    ASSERT_EQ(p.SetParam(4, 3), 0);
  }
  // Nothing pins the library once the last handle goes.
  EXPECT_EQ(dlopen(PENLORE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
  Penlore again;
  EXPECT_EQ(again.Params(), kNotInitialised);
}

TEST(PenloreApi, BlobSectionsGoWhereTheirTagsSay) {
  {
    SCOPED_TRACE("hwr + lms + csv: the csv payload lies in an unreadable page");
    const Bytes csvPayload(64, 'x');
    // The header announces 64 bytes of payload but none are appended, so the readable block ends
    // right behind the length field.
    const Bytes head = HwrAndLms() + Section("csv", {}, static_cast<int32_t>(csvPayload.size()));
    GuardedMemory blob(head);
    Penlore p;
    // Init is told the size including the 64 bytes that are not there to read. The blob passes the
    // length check, and a loader that touched the csv payload would crash instead of failing an
    // expectation.
    EXPECT_EQ(p.Init(blob.data(), blob.size() + static_cast<int>(csvPayload.size())), 0);
    EXPECT_EQ(p.Params(), kDefaults);
    uint16_t context[] = {0x4E00}, out[4];
    EXPECT_EQ(p.Predict(context, 1, out, 4), 1);  // the bigram's one successor of 一: 二
    EXPECT_EQ(out[0], 0x4E8C);
    EXPECT_EQ(p.Exit(), 0);
  }
  {
    SCOPED_TRACE("two hwr sections");
    Penlore p;
    // A repeated section answers -2, unlike the -1 that the damaged blobs of the next test get.
    EXPECT_EQ(p.InitWith(Section("hwr", FiveCharModel()) + Section("hwr", FiveCharModel())), -2);
    EXPECT_EQ(p.Params(), kNotInitialised);
    EXPECT_EQ(p.Exit(), -2);
  }
  {
    SCOPED_TRACE("a bare classifier model");
    Penlore p;
    // A classifier model is also accepted without a section header around it; it then brings no
    // language models, as Predict shows below.
    EXPECT_EQ(p.InitWith(FiveCharModel()), 0);
    EXPECT_EQ(p.Params(), kDefaults);
    uint16_t context[] = {0x4E00}, out[4];
    EXPECT_EQ(p.Predict(context, 1, out, 4), -2);  // no language models
    EXPECT_EQ(p.Exit(), 0);
  }
  {
    SCOPED_TRACE("language models only: exit answers -2 but ends the engine");
    Penlore p;
    const Bytes blob = LanguageModels();
    EXPECT_EQ(p.InitWith(blob), 0);
    // -1 and -2 tell two states apart: -1 means there was an Init but no classifier to ask for
    // parameters, -2 means there was no Init.
    EXPECT_EQ(p.GetParam(0), -1);
    EXPECT_EQ(p.Exit(), -2);
    EXPECT_EQ(p.GetParam(0), -2);
    EXPECT_EQ(p.InitWith(blob), 0);  // not an early return: it loads again
    EXPECT_EQ(p.GetParam(0), -1);
  }
  {
    SCOPED_TRACE("size 0 and no blob");
    Penlore p;
    const Bytes blob = HwrAndLms();
    // A size of 0 and a null pointer are argument errors, -3, and must leave the library as if
    // Init had not been called.
    EXPECT_EQ(p.Init(blob.data(), 0), -3);
    EXPECT_EQ(p.Init(nullptr, 10), -3);
    EXPECT_EQ(p.Params(), kNotInitialised);
  }
}

// Each row breaks a blob in one way and must get -1 with nothing left behind: parameters and Exit
// both answer -2 afterwards. The lengths sit on the edge where that matters, such as one byte more
// than the payload holds, or two bytes where a length needs four.
TEST(PenloreApi, DamagedBlobsFailWithoutAnEngineAndMayBeRetried) {
  const Bytes model = FiveCharModel();
  Bytes damagedModel = model;
  const int32_t tooMany = 1 << 20;  // more prototypes than the section holds
  // The count is overwritten in place at the offset the writer recorded, so the patch follows the
  // model's layout if that changes. The rest of the model stays intact, which leaves the count as
  // the only cause of the refusal.
  std::memcpy(damagedModel.data() + FiveCharWriter().FieldOffset("gmm.N"), &tooMany, 4);
  const struct {
    const char* name;
    Bytes blob;
  } rows[] = {
      {"tag without a line feed", Text("hwrhwrhwrhwrhwrhwrhwr") + model},
      {"a tag of 17 characters", Section("hwrxxxxxxxxxxxxxx", model)},
      {"a negative length", Section("hwr", model, -1)},
      {"a length past the blob", Section("hwr", model, static_cast<int32_t>(model.size()) + 1)},
      {"no room for the length", Text("hwr\n") + Bytes{1, 0}},
      {"a classifier model its reader refuses", Section("hwr", damagedModel)},
      {"an hwr payload that is no model", Section("hwr", Text("not a model at all"))},
      {"a language-model section past its payload",
       Section("hwr", model) + Section("lms", Section("chn", Text("abc"), 1000))},
      {"a bad section after good ones", HwrAndLms() + Section("csv", Text("x"), -5)},
      {"a language model weighted past any score scale",
       Section("hwr", model) + Section("lms", Section("chn", Bigram(INT32_MAX)))},
      {"a language model weighted past any score scale, negative",
       Section("hwr", model) + Section("lms", Section("chn", Bigram(INT32_MIN)))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Penlore p;
    EXPECT_EQ(p.InitWith(row.blob), -1);
    EXPECT_EQ(p.Params(), kNotInitialised);
    EXPECT_EQ(p.Exit(), -2);
  }
}

// Init with the blob it already has keeps the engine and returns early, so a failed load must not
// be remembered as that blob. The retry uses the same address and size as the failure, the case in
// which a remembered pointer would wrongly answer 0 without loading.
TEST(PenloreApi, ARetryAfterAFailedLoadWithTheSamePointerLoads) {
  Penlore p;
  Bytes blob = HwrAndLms();
  const Bytes good = blob;
  std::memcpy(blob.data(), "hwr", 3);
  int32_t bad = -1;
  // The tag takes bytes 0 to 2 and the line feed byte 3, so the section's length is at byte 4.
  // Setting it to -1 breaks the blob without changing its size.
  std::memcpy(blob.data() + 4, &bad, 4);
  EXPECT_EQ(p.InitWith(blob), -1);
  blob = good;  // same size: the vector keeps its storage
  EXPECT_EQ(p.InitWith(blob), 0);
  EXPECT_EQ(p.Params(), kDefaults);
}

// Init is called twice without an Exit between. A different blob must replace the engine
// completely: the count goes from 3 back to 10, and the language models disappear because the
// second blob has none.
TEST(PenloreApi, AnotherBlobStartsANewEngineWithDefaults) {
  Penlore p;
  const Bytes first = HwrAndLms();
  ASSERT_EQ(p.InitWith(first), 0);
  ASSERT_EQ(p.SetParam(4, 3), 0);
  const Bytes second = FiveCharModel();
  EXPECT_EQ(p.InitWith(second), 0);
  EXPECT_EQ(p.Params(), kDefaults);
  uint16_t context[] = {0x4E00}, out[4];
  EXPECT_EQ(p.Predict(context, 1, out, 4), -2);  // the first blob's language models went too
}

TEST(PenloreApi, LearnedCharactersStayInTheCallersBufferThroughExitAndInit) {
  Penlore p;
  const Bytes blob = HwrAndLms();
  std::vector<uint8_t> user = UserBuffer();
  std::vector<::HwrPoint> ink = InkOf(2);
  ASSERT_EQ(p.InitWith(blob), 0);
  // A buffer with size 0 is an argument error, while a null pointer with size 0, used further
  // down, is the way to detach and answers 0.
  EXPECT_EQ(p.LoadUserDict(user.data(), 0), -3);
  ASSERT_EQ(p.LoadUserDict(user.data(), static_cast<int>(user.size())), 0);
  ASSERT_EQ(p.LearnChar(ink.data(), static_cast<int>(ink.size()), 0x53E3), 0);
  // The count is read straight from the caller's memory, so it shows that learning writes into
  // that buffer and not into a copy.
  EXPECT_EQ(LearnedEntries(user), 1);
  EXPECT_EQ(p.Exit(), 0);
  EXPECT_EQ(LearnedEntries(user), 1);

  ASSERT_EQ(p.InitWith(blob), 0);
  EXPECT_EQ(p.LearnChar(ink.data(), static_cast<int>(ink.size()), 0x53E3), -2);  // detached
  ASSERT_EQ(p.LoadUserDict(user.data(), static_cast<int>(user.size())), 0);
  // Attaching a buffer that already holds entries must keep them; a loader that prepared it afresh
  // would bring the count back to 0.
  EXPECT_EQ(LearnedEntries(user), 1);
  // Learning the same ink under the same code again adds a second entry instead of replacing the
  // first.
  ASSERT_EQ(p.LearnChar(ink.data(), static_cast<int>(ink.size()), 0x53E3), 0);
  EXPECT_EQ(LearnedEntries(user), 2);
  // A detach, then the buffer again: the entries are still there.
  EXPECT_EQ(p.LoadUserDict(nullptr, 0), 0);
  EXPECT_EQ(p.LearnChar(ink.data(), static_cast<int>(ink.size()), 0x53E3), -2);
  ASSERT_EQ(p.LoadUserDict(user.data(), static_cast<int>(user.size())), 0);
  EXPECT_EQ(LearnedEntries(user), 2);
  // A buffer too small for the models is refused and leaves nothing attached.
  std::vector<uint8_t> small(100);
  // The detach comes first because attaching over another buffer is refused with -2. With nothing
  // attached, the -1 below can only be about the size.
  EXPECT_EQ(p.LoadUserDict(nullptr, 0), 0);
  EXPECT_EQ(p.LoadUserDict(small.data(), static_cast<int>(small.size())), -1);
  EXPECT_EQ(p.LearnChar(ink.data(), static_cast<int>(ink.size()), 0x53E3), -2);
}

// Checks which point lists Recognize accepts and what it does to the caller's array. The refused
// rows must come back untouched. After the table come the argument checks, then the states that
// block whole-ink recognition: real-time mode and a library after Exit.
TEST(PenloreApi, PointListsFollowTheSharedRules) {
  // A marker for the table, not an expected return value: such rows accept a count of 1 or more,
  // because the number of units depends on the candidates.
  constexpr int kValid = 1;
  Penlore p;
  const Bytes blob = HwrAndLms();  // the engine reads it until Inkr_Exit
  ASSERT_EQ(p.InitWith(blob), 0);
  uint16_t out[16];
  const ::HwrPoint up{-1, -1};
  // In the second row the two leading points go and the other three move to the front, so the list
  // ends after its third point. Slots 3 and 4 keep their old contents, which is why {9, 9} and the
  // pen-up appear twice in the expected array. The point {-1, 7} is dropped along with the real
  // pen-up.
  const struct {
    const char* name;
    std::vector<::HwrPoint> points;
    int result;                     // kValid: recognised, a count of at least 1
    std::vector<::HwrPoint> after;  // the caller's array afterwards
  } rows[] = {
      {"one stroke", {{5, 5}, {9, 9}, up}, kValid, {{5, 5}, {9, 9}, up}},
      {"leading pen-ups are shifted out in place",
       {up, {-1, 7}, {5, 5}, {9, 9}, up},
       kValid,
       {{5, 5}, {9, 9}, up, {9, 9}, up}},
      {"a lone pen-up", {up}, -3, {up}},
      {"nothing but pen-ups", {up, up, up}, -3, {up, up, up}},
      {"no closing pen-up", {{5, 5}, {9, 9}}, -3, {{5, 5}, {9, 9}}},
      {"x * y below 0", {{5, -5}, {9, 9}, up}, -3, {{5, -5}, {9, 9}, up}},
      {"two pen-ups in a row", {{5, 5}, up, up}, -3, {{5, 5}, up, up}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Works on a copy, since Recognize may shift the points within the array it is given.
    std::vector<::HwrPoint> points = row.points;
    const int got = p.Recognize(points.data(), static_cast<int>(points.size()), out, 16);
    if (row.result == kValid) {
      EXPECT_GE(got, 1);
    } else {
      EXPECT_EQ(got, row.result);
    }
    // Both sizes come from the table, and the loop below indexes both vectors with one counter, so
    // a row of unequal lengths must stop here.
    ASSERT_EQ(points.size(), row.after.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].x, row.after[i].x) << i;
      EXPECT_EQ(points[i].y, row.after[i].y) << i;
    }
  }
  std::vector<::HwrPoint> ink = InkOf(0);
  const int n = static_cast<int>(ink.size());
  // Each of these five calls spoils one argument and leaves the others usable, so every -3 has a
  // single cause.
  EXPECT_EQ(p.Recognize(nullptr, n, out, 16), -3);
  EXPECT_EQ(p.Recognize(ink.data(), 0, out, 16), -3);
  EXPECT_EQ(p.Recognize(ink.data(), 50001, out, 16), -3);
  EXPECT_EQ(p.Recognize(ink.data(), n, nullptr, 16), -3);
  EXPECT_EQ(p.Recognize(ink.data(), n, out, 0), -3);
  ASSERT_EQ(p.InitRealTime(), 0);
  EXPECT_EQ(p.Recognize(ink.data(), n, out, 16), -2);  // real-time mode blocks whole ink
  EXPECT_EQ(p.ExitRealTime(), 0);
  EXPECT_GE(p.Recognize(ink.data(), n, out, 16), 1);
  EXPECT_EQ(p.Exit(), 0);
  EXPECT_EQ(p.Recognize(ink.data(), n, out, 16), -2);
}

TEST(PenloreApi, RealTimeModeHasItsOwnStates) {
  Penlore p;
  std::vector<::HwrPoint> ink = InkOf(1);
  const int n = static_cast<int>(ink.size());
  // The 7s are values that no call here is expected to write. They show that refused calls still
  // set their outputs: flags becomes 0 and finished becomes -1.
  int flags = 7, finished = 7;
  // Real-time mode needs an engine, so it is refused before Init.
  EXPECT_EQ(p.InitRealTime(), -2);
  ASSERT_EQ(p.InitWith(HwrAndLms()), 0);
  EXPECT_EQ(p.UpdateResult(1, &flags), -2);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(p.GetResult(nullptr, 0, &finished), -2);
  EXPECT_EQ(finished, -1);
  EXPECT_EQ(p.ExitRealTime(), -2);
  ASSERT_EQ(p.SetParam(2, 0x2001), 0);
  ASSERT_EQ(p.InitRealTime(), 0);
  EXPECT_EQ(p.ProcessPoints(ink.data(), n), -2);  // line mode wants a writing area first
  // The area may be set while real-time mode is already on, and it removes the obstacle that the
  // call before ran into.
  ASSERT_EQ(p.SetWritingArea(0, 1000, 0, 1000), 0);
  // With the area in place the state is right, so this -3 is for the null pointer alone.
  EXPECT_EQ(p.ProcessPoints(nullptr, n), -3);
  EXPECT_EQ(p.UpdateResult(3, &flags), 0);  // no unread ink: any mode, and finished
  EXPECT_EQ(flags, 0x200);
  uint16_t out[8];
  // A buffer with room for nothing is refused, although a null buffer with a size of 0 is not an
  // argument error above.
  EXPECT_EQ(p.GetResult(out, 0, &finished), -3);
  EXPECT_EQ(p.ExitRealTime(), 0);
  // The first exit ended the mode, so a second one has nothing to leave.
  EXPECT_EQ(p.ExitRealTime(), -2);
}

TEST(PenloreApi, ARealTimeWritingKeepsNoRangesOfTheWholeWritingBefore) {
  Penlore p;
  std::vector<::HwrPoint> ink = InkOf(1);
  const int n = static_cast<int>(ink.size());
  const Bytes blob = HwrAndLms();  // read in place until the engine ends
  ASSERT_EQ(p.InitWith(blob), 0);
  uint16_t out[64];
  ASSERT_GT(p.Recognize(ink.data(), n, out, 64), 0);
  int first = -1, last = -1;
  // Confirms that the whole writing did leave a range for the first character of candidate 0.
  // Without this check the -3 at the end could pass for the wrong reason.
  ASSERT_EQ(p.GetResultPoint(0, 0, &first, &last), 0);
  ASSERT_EQ(p.InitRealTime(), 0);
  ASSERT_EQ(p.ProcessPoints(ink.data(), n), 0);
  int flags = 0;
  ASSERT_EQ(p.UpdateResult(4, &flags), 0);
  ASSERT_EQ(p.ExitRealTime(), 0);
  // ResultPoint answers -3 once no parts are stored. A range here would be the one of the earlier
  // writing, given out for ink the caller has since replaced.
  EXPECT_EQ(p.GetResultPoint(0, 0, &first, &last), -3);
}

TEST(PenloreApi, RealTimeInputIsCheckedBeforeTheRecognizerSeesIt) {
  Penlore p;
  std::vector<::HwrPoint> ink = InkOf(1);
  const int n = static_cast<int>(ink.size());
  ASSERT_EQ(p.InitWith(HwrAndLms()), 0);
  ASSERT_EQ(p.InitRealTime(), 0);
  int finished = 7;
  // Nothing written yet: no result, whether counting or copying.
  EXPECT_EQ(p.GetResult(nullptr, -5, &finished), -1);
  EXPECT_EQ(finished, -1);
  uint16_t out[8];
  finished = 7;
  EXPECT_EQ(p.GetResult(out, 8, &finished), -1);
  EXPECT_EQ(finished, -1);
  // With a real buffer the negative size does count and gives -3; the null pointer for finished is
  // accepted.
  EXPECT_EQ(p.GetResult(out, -1, nullptr), -3);
  EXPECT_EQ(p.ProcessPoints(ink.data(), 0), -3);
  EXPECT_EQ(p.ProcessPoints(ink.data(), 50001), -3);  // more than any point list may hold
  EXPECT_EQ(p.ProcessPoints(ink.data(), n), 0);       // single-character mode needs no writing area
  EXPECT_EQ(p.ExitRealTime(), 0);
  // The same points that were accepted above are now refused because the mode has ended, not
  // because of the ink.
  EXPECT_EQ(p.ProcessPoints(ink.data(), n), -2);
}

// The five characters side by side far from the origin, in a box of 14,000 by 3,000 from
// (15000, 15000): coordinates whose products pass 32 bits.
std::vector<::HwrPoint> FarInk() {
  std::vector<::HwrPoint> out;
  for (int c = 0; c < 5; ++c) {
    std::vector<::HwrPoint> ink = InkOf(c);
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const ::HwrPoint& q : ink) {
      // Pen-ups are marks, not positions. Their -1 would pull the left and top edges of the box
      // away from the ink.
      if (q.x == -1 && q.y == -1) continue;
      left = std::min<int>(left, q.x), right = std::max<int>(right, q.x);
      top = std::min<int>(top, q.y), bottom = std::max<int>(bottom, q.y);
    }
    // Both directions are divided by the longer side, which keeps the character's proportions. The
    // 1 prevents a division by zero for ink that is a single dot.
    const int span = std::max({right - left, bottom - top, 1});
    for (::HwrPoint q : ink) {
      // Pen-ups must stay exactly {-1, -1}; once scaled they would be ordinary points and the
      // strokes would run together.
      if (!(q.x == -1 && q.y == -1)) {
        // Characters start 2800 apart and are at most 2600 wide, which leaves a gap of at least
        // 200. The last one starts at 15000 + 11200 = 26200 and ends at 28800 at most, still
        // inside int16_t. Multiplying before dividing keeps the precision.
        q.x = static_cast<int16_t>(15000 + 2800 * c + (q.x - left) * 2600 / span);
        q.y = static_cast<int16_t>(15000 + (q.y - top) * 2600 / span);
      }
      out.push_back(q);
    }
  }
  return out;
}

TEST(PenloreApi, WritingAreasAtTheLimitsReadFarInkInEveryMode) {
  // Areas as large and as far out as the export accepts, then ink far from them: the area
  // measures of the segmenter multiply coordinates, and every product must stay in range
  // (the sanitizer trees abort on any that does not).
  constexpr int kFar = 1 << 20;
  // The first area is 2,097,152 units wide and just as high, so its surface is 2 to the power of
  // 42, far beyond 32 bits. The last two are a single unit in size, with the ink nowhere near
  // them.
  const struct {
    const char* name;
    int left, right, top, bottom;
  } areas[] = {{"the whole reach", -kFar, kFar, -kFar, kFar},
               {"from the origin", 0, kFar, 0, kFar},
               {"one unit at the far corner", -kFar, -kFar + 1, kFar - 1, kFar},
               {"one unit at the near corner", kFar - 1, kFar, -kFar, -kFar + 1}};
  const int types[] = {kType, 1};
  std::vector<::HwrPoint> ink = FarInk();
  const int n = static_cast<int>(ink.size());
  const Bytes blob = HwrAndLms();  // read in place until the engine ends
  // Five modes, two types and four areas make 40 runs, each on a fresh load of the library. The
  // mode is set before the type and the area because the checks on an area depend on the mode.
  for (const int mode : {0x2003, 0x2001, 0x2002, 0x2004, 0x1000}) {
    for (const int type : types) {
      for (const auto& area : areas) {
        SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(type) + " " + area.name);
        Penlore p;
        ASSERT_EQ(p.InitWith(blob), 0);
        ASSERT_EQ(p.SetParam(2, mode), 0);
        // An area set in one mode and another after a change of type stay the engine's.
        ASSERT_EQ(p.SetWritingArea(0, kFar, 0, kFar), 0);
        ASSERT_EQ(p.SetParam(0, type), 0);
        ASSERT_EQ(p.SetWritingArea(area.left, area.right, area.top, area.bottom), 0);
        ASSERT_EQ(p.InitRealTime(), 0);
        EXPECT_EQ(p.ProcessPoints(ink.data(), n), 0);
        int flags = 0;
        // What is recognised does not matter here. -1, no result, is allowed because the area may
        // lie far from the ink, but -2 or -3 would mean that the call itself was refused.
        EXPECT_GE(p.UpdateResult(4, &flags), -1);
        uint16_t out[64];
        int finished = 0;
        EXPECT_GE(p.GetResult(out, 64, &finished), -1);
        ASSERT_EQ(p.ExitRealTime(), 0);
        // Reuses the same engine for a whole writing after real-time mode. The lower bound admits
        // the refusal codes as well, so this line mainly checks that the call comes back.
        EXPECT_GE(p.Recognize(ink.data(), n, out, 64), -3);
      }
    }
  }
}

TEST(PenloreApi, ActionRequestsConvertLoadAndExit) {
  Penlore p;
  uint16_t out[8] = {};
  // The count works both ways: it brings in the room in out and takes back the number of units
  // written. At 0 there is no room, which gives the -3 below.
  int32_t count = 0;
  ActionRequest r{};
  r.code = 0x10000002;
  r.unit = 0x4E1F;
  r.out = out;
  r.count = &count;
  EXPECT_EQ(p.Action(&r), -3);  // no room
  count = 8;
  EXPECT_EQ(p.Action(&r), 0);
  EXPECT_EQ(count, 1);
  // The request gives the same pair as Inkr_Trad2Simp, 0x4E1F to 0x4E22, and like that export it
  // works here before an Init.
  EXPECT_EQ(out[0], 0x4E22);
  r.unit = 0;
  EXPECT_EQ(p.Action(&r), -1);
  EXPECT_EQ(count, 0);
  r.code = 0x10000004;
  r.unit = 0x3042;
  // The failed request before left the count at 0, so the room has to be stated again.
  count = 8;
  EXPECT_EQ(p.Action(&r), 0);
  EXPECT_EQ(count, 1);

  // Learning loads the blob and the user data once per record. Parameters need an Init,
  // here one with the language models only.
  const Bytes lms = LanguageModels(), model = FiveCharModel();
  std::vector<uint8_t> user = UserBuffer();
  std::vector<::HwrPoint> ink = InkOf(3);
  ActionParams params{
      kType, 1, 0x1000, 0x3000, 10, nullptr, 0, ink.data(), static_cast<int32_t>(ink.size())};
  ActionRequest learn{};
  learn.code = 0x10000005;
  // The record has no parameters yet, and it is refused with -3 before it names any blob to load.
  EXPECT_EQ(p.Action(&learn), -3);  // no params
  learn.params = &params;
  learn.unit = 0x4EBA;
  learn.blob1 = model.data();
  learn.blob1Size = static_cast<int32_t>(model.size());
  learn.userDict = user.data();
  learn.userDictSize = static_cast<int32_t>(user.size());
  // This Init brings language models but no classifier. It opens the way for setting parameters,
  // and the request itself then supplies the classifier through blob1.
  ASSERT_EQ(p.Init(lms.data(), static_cast<int>(lms.size())), 0);
  EXPECT_EQ(p.Action(&learn), 0);
  // The marks are written into the caller's own record, and that is how the next request with it
  // knows which steps to leave out.
  EXPECT_EQ(learn.blob1Mark, 0x12345678);
  EXPECT_EQ(learn.userDictMark, 0x12345678);
  EXPECT_EQ(learn.readyMark, 0);  // no second blob, no user words
  EXPECT_EQ(LearnedEntries(user), 1);
  EXPECT_EQ(p.Action(&learn), 0);  // neither the model nor the user data a second time
  EXPECT_EQ(LearnedEntries(user), 2);
  // The parameters went through SetParam: flags 1 in single-character mode gain 0x1000.
  EXPECT_EQ(p.Params(), (std::array<int, 5>{kType, 0x1001, 0x1000, 0x3000, 10}));

  ActionRequest exit{};
  exit.code = 0x10000008;
  // The marks are set by hand in a new record to show that the exit clears them in whatever record
  // it is given. Their OR is 0 only if all three are 0.
  exit.readyMark = exit.blob1Mark = exit.userDictMark = 0x12345678;
  EXPECT_EQ(p.Action(&exit), 0);
  EXPECT_EQ(exit.readyMark | exit.blob1Mark | exit.userDictMark, 0);
  EXPECT_EQ(p.Params(), kNotInitialised);
}

TEST(PenloreApi, ActionLoadsIntoTheRequestsBufferUntilEveryStepIsMarked) {
  Penlore p;
  const Bytes lms = LanguageModels(), model = FiveCharModel();
  std::vector<uint8_t> user = UserBuffer();
  std::vector<::HwrPoint> ink = InkOf(2);
  // The work buffer starts out as zeros, which lets the test see later whether the library wrote
  // to it.
  std::vector<uint8_t> small(512), work(kMainWorkBytes);
  ActionParams params{kType,
                      1,
                      0x1000,
                      0x3000,
                      10,
                      small.data(),
                      static_cast<int32_t>(small.size()),
                      ink.data(),
                      static_cast<int32_t>(ink.size())};
  ActionRequest learn{};
  learn.code = 0x10000005;
  learn.params = &params;
  learn.unit = 0x4E2D;
  learn.blob1 = model.data();
  learn.blob1Size = static_cast<int32_t>(model.size());
  learn.userDict = user.data();
  learn.userDictSize = static_cast<int32_t>(user.size());
  ASSERT_EQ(p.Init(lms.data(), static_cast<int>(lms.size())), 0);
  // The request's buffer is too small for the classifier: the load fails and stays unmarked.
  EXPECT_EQ(p.Action(&learn), -1);
  // Neither step may be marked after the failure. A mark set too early would make the retry skip
  // the load and learn without a classifier.
  EXPECT_EQ(learn.blob1Mark | learn.userDictMark, 0);
  EXPECT_EQ(LearnedEntries(user), 0);

  // The record points at params, so changing the buffer here reaches the next request without
  // touching the record.
  params.workBuffer = work.data();
  params.workSize = static_cast<int32_t>(work.size());
  ASSERT_EQ(p.Init(lms.data(), static_cast<int>(lms.size())), 0);  // the failed load took it
  EXPECT_EQ(p.Action(&learn), 0);
  EXPECT_EQ(learn.blob1Mark, 0x12345678);
  EXPECT_EQ(learn.userDictMark, 0x12345678);
  // At least one byte is no longer 0, so the classifier was really loaded into the request's
  // buffer and not into memory of the library's own.
  EXPECT_NE(std::count(work.begin(), work.end(), 0), static_cast<long>(work.size()));
  EXPECT_EQ(LearnedEntries(user), 1);
  // Without user words the record never gets ready: every request sets its parameters again.
  params.candCount = 4;
  EXPECT_EQ(p.Action(&learn), 0);
  EXPECT_EQ(learn.readyMark, 0);
  // The new count of 4 arrives although the model and the user data are already marked: setting
  // parameters is not skipped along with the loads.
  EXPECT_EQ(p.GetParam(4), 4);
  EXPECT_EQ(LearnedEntries(user), 2);

  // Exit through the same record clears its marks: after a new Init it loads the model again.
  learn.code = 0x10000008;
  ASSERT_EQ(p.Action(&learn), 0);
  EXPECT_EQ(learn.blob1Mark | learn.userDictMark, 0);
  learn.code = 0x10000005;
  ASSERT_EQ(p.Init(lms.data(), static_cast<int>(lms.size())), 0);
  EXPECT_EQ(p.Action(&learn), 0);
  EXPECT_EQ(learn.blob1Mark, 0x12345678);
  EXPECT_EQ(LearnedEntries(user), 3);  // the caller's buffer kept what was learned
}

// A context of n units: 一 and 二 taking turns, ending with last.
std::vector<uint16_t> LongContext(size_t n, uint16_t last) {
  // n must be at least 1, since back() of an empty vector is undefined. The last unit is
  // overwritten, so the final two may be the same character: with n = 300000 index 299999 would
  // hold 二, and a last of 二 leaves it so, while 一 gives two 一 in a row.
  std::vector<uint16_t> context(n);
  for (size_t i = 0; i < n; ++i) context[i] = i % 2 ? 0x4E8C : 0x4E00;
  context.back() = last;
  return context;
}

TEST(PenloreApi, APredictionDependsOnTheTailOfTheContextOnly) {
  Penlore p;
  const Bytes blob = HwrAndLms();
  ASSERT_EQ(p.InitWith(blob), 0);
  // A whole document as the context, directly and through an action request: the answer is
  // the one for its last characters.
  constexpr size_t kLong = 300000, kTail = 16;
  // The three endings are a character that has a successor in the bigram, one that has none, and a
  // letter the model does not list, so the comparison also covers answers without a prediction.
  for (const uint16_t last : {uint16_t{0x4E00}, uint16_t{0x4E8C}, uint16_t{'x'}}) {
    SCOPED_TRACE(last);
    const std::vector<uint16_t> context = LongContext(kLong, last);
    uint16_t tail[4] = {}, whole[4] = {}, acted[4] = {};
    // n may be negative when there is nothing to offer. The long context must give the same
    // answer, whatever it is.
    const int n = p.Predict(context.data() + kLong - kTail, kTail, tail, 4);
    EXPECT_EQ(p.Predict(context.data(), static_cast<int>(kLong), whole, 4), n);
    // All four slots are compared, including those that were not filled. They started as 0 in both
    // arrays, so a stray write behind the answer would show.
    EXPECT_EQ(std::vector<uint16_t>(whole, whole + 4), std::vector<uint16_t>(tail, tail + 4));

    // ActionWord takes a pointer to non-const units, so the const has to be cast away. The vector
    // itself is const, so the library must only read through it.
    ActionWord word{const_cast<uint16_t*>(context.data()), static_cast<int32_t>(kLong)};
    int32_t count = 4;
    ActionRequest r{};
    r.code = 0x10000007;
    r.word = &word;
    r.out = acted;
    r.count = &count;
    // Predict returns the number of units, while the request returns 0 for success and reports the
    // number through count. With n = 1 that is 0 and 1; with n = -1 it is -1 and 0.
    EXPECT_EQ(p.Action(&r), n < 0 ? n : 0);
    EXPECT_EQ(count, std::max(n, 0));
    EXPECT_EQ(std::vector<uint16_t>(acted, acted + 4), std::vector<uint16_t>(tail, tail + 4));
  }
  // After 一 the bigram offers 二.
  const std::vector<uint16_t> context = LongContext(kLong, 0x4E00);
  uint16_t out[4] = {};
  ASSERT_EQ(p.Predict(context.data(), static_cast<int>(kLong), out, 4), 1);
  EXPECT_EQ(out[0], 0x4E8C);
}

// A generated table of little-endian uint16 values.
std::vector<uint16_t> Table(const char* name) {
  // A missing file does not throw; it gives an empty table. The tests that loop over a table
  // therefore check its size first, or their loops could pass without comparing anything.
  std::ifstream in(fs::path(PENLORE_DATA_DIR) / name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> out(bytes.size() / 2);
  // The bytes are taken over as they lie, which gives the right values on a little-endian host. A
  // single byte left at the end is dropped by the division above.
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

TEST(PenloreConversion, EveryPairConvertsAndOtherCharactersComeBackUnchanged) {
  Penlore p;  // no Init: the conversions need none
  // Both tables are lists of pairs, the character to convert at an even index and its counterpart
  // right after it, so the loops below step by two.
  const std::vector<uint16_t> t2s = Table("trad2simp.bin"), s2t = Table("simp2trad.bin");
  ASSERT_GT(t2s.size(), 2u);
  EXPECT_EQ(t2s[0], 0x4E1F);
  EXPECT_EQ(p.Trad2Simp(0x4E1F), 0x4E22);
  for (size_t i = 0; i < t2s.size(); i += 2) EXPECT_EQ(p.Trad2Simp(t2s[i]), t2s[i + 1]);
  for (size_t i = 0; i < s2t.size(); i += 2) EXPECT_EQ(p.Simp2Trad(s2t[i]), s2t[i + 1]);
  // The two exports share one rule for characters outside their tables: they come back as they
  // are, with 0 staying 0.
  for (auto convert : {p.Trad2Simp, p.Simp2Trad}) {
    EXPECT_EQ(convert(0), 0);
    EXPECT_EQ(convert(0x10000), 0);  // only the low 16 bits count
    EXPECT_EQ(convert('A'), 'A');
    EXPECT_EQ(convert(0x3042), 0x3042);
  }
  EXPECT_EQ(p.Trad2Simp(0x4E22), 0x4E22);  // already simplified
  // The low 16 bits of 0x14E1F are 0x4E1F, so the answer is that character's simplified form.
  EXPECT_EQ(p.Trad2Simp(0x14E1F), 0x4E22);
}

TEST(PenloreConversion, HomophonesAreTheListsOfEveryReading) {
  Penlore p;
  // The index holds pairs of a character and a syllable number, start holds where a syllable's
  // list begins, and chars holds the lists one after another. The test rebuilds the expected
  // answer from these instead of keeping fixed results.
  const std::vector<uint16_t> index = Table("homophone_index.bin"),
                              start = Table("syllable_start.bin"),
                              chars = Table("syllable_chars.bin");
  ASSERT_FALSE(start.empty());
  auto listOf = [&](size_t s) {
    // A list ends where the next one starts. The last syllable has no successor, so its list runs
    // to the end of chars.
    size_t end = s + 1 < start.size() ? start[s + 1] : chars.size();
    return std::vector<uint16_t>(chars.begin() + start[s], chars.begin() + end);
  };
  auto expected = [&](uint16_t c) {
    std::vector<uint16_t> out;
    // The whole index is searched because a character with several readings has several pairs.
    // Their lists are joined in index order, and a character found in two of them stays in twice.
    for (size_t i = 0; i < index.size(); i += 2)
      if (index[i] == c) {
        std::vector<uint16_t> l = listOf(index[i + 1]);
        out.insert(out.end(), l.begin(), l.end());
      }
    return out;
  };
  // A character of the last syllable, one with several readings, a common one.
  std::vector<uint16_t> probes = {chars[start.back()], 0x4E07, 0x4E2D};
  int readingsOfWan = 0;  // 0x4E07 is read wan and mo
  for (size_t i = 0; i < index.size(); i += 2) readingsOfWan += index[i] == 0x4E07;
  // Guards the probe itself: if the table had only one reading for 0x4E07, the case of joined
  // lists would no longer be tested.
  ASSERT_EQ(readingsOfWan, 2);
  for (uint16_t c : probes) {
    SCOPED_TRACE(c);
    std::vector<uint16_t> want = expected(c);
    ASSERT_FALSE(want.empty());
    // The 8 spare slots let an answer that is too long show up as a wrong count instead of being
    // cut to the expected length.
    std::vector<uint16_t> out(want.size() + 8, 0);
    ASSERT_EQ(p.GetHomophone(c, out.data(), static_cast<int>(out.size())),
              static_cast<int>(want.size()));
    out.resize(want.size());
    EXPECT_EQ(out, want);
  }
  // The fourth slot lies beyond the stated room of 3 and must keep its value. The answer is then
  // the number written, not the full length of the list.
  uint16_t three[4] = {0, 0, 0, 0xBEEF};
  EXPECT_EQ(p.GetHomophone(0x4E2D, three, 3), 3);
  EXPECT_EQ(three[3], 0xBEEF);
  uint16_t one[2] = {0, 0};
  // A character without a reading in the index is its own only homophone.
  EXPECT_EQ(p.GetHomophone(0x3042, one, 2), 1);
  EXPECT_EQ(one[0], 0x3042);
  EXPECT_EQ(p.GetHomophone(0x4E2D, nullptr, 5), 0);
  EXPECT_EQ(p.GetHomophone(0x4E2D, one, 0), 0);
}

std::u16string Text(const uint16_t* units) {
  // Reads up to the terminating 0, so the units must have one; a null pointer gives an empty
  // string.
  std::u16string out;
  for (int k = 0; units && units[k] != 0; ++k) out += static_cast<char16_t>(units[k]);
  return out;
}
// The pointer leads into the string's own storage. For a temporary such as U(u"á") it is valid
// until the end of the full expression, so it may be passed to a call but not kept.
const uint16_t* U(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

TEST(PenlorePinyin, LookupsAnswerForTheirSyllableAndLeaveTheRestAlone) {
  Penlore p;  // the lookups need no Init
  // The characters column is a lower bound for a syllable that has any and an exact 0 otherwise. A
  // null in numbered marks text that must be refused, which leaves the last two columns unused.
  struct Row {
    std::u16string syllable;
    int characters;
    const char16_t* numbered;  // null: not a syllable
    const char16_t* initial;
    const char16_t* final_;
  };
  const Row rows[] = {
      {u"à", 0, u"a4", u"0", u"a1"},  // the first entry owns no character
      {u"á", 1, u"a2", u"0", u"a1"},
      {u"bú", 1, u"bu2", u"bo1", u"wu1"},
      {u"lǜ", 6, u"lv4", u"le1", u"yu1"},
      {u"zhuāng", 4, u"zhuang1", u"zhi1", u"wang1"},
      {u"a", 1, u"a0", u"0", u"a1"},           // neutral tone
      {u"hao", 0, nullptr, nullptr, nullptr},  // toneless spellings are no entries
      {u"hǎoo", 0, nullptr, nullptr, nullptr},
      {u"bǖ", 0, nullptr, nullptr, nullptr},
      {u"zhuāngg", 0, nullptr, nullptr, nullptr},
      {u"", 0, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.syllable.begin(), row.syllable.end()));
    std::vector<uint16_t> out(16, 0xBEEF);
    // A null buffer only counts. Py2Hz takes no size, so a caller needs this count to know how
    // much room to provide for the second call.
    const int n = p.Py2Hz(U(row.syllable), nullptr);
    if (row.numbered && row.characters > 0) {
      EXPECT_GE(n, row.characters);
    } else {
      EXPECT_EQ(n, row.characters);
    }
    const int filled = p.Py2Hz(U(row.syllable), out.data());
    ASSERT_EQ(filled, n);
    // Keeps the next line inside the buffer of 16, because slot n is read right after the
    // characters.
    ASSERT_LT(n, 16);
    EXPECT_EQ(out[static_cast<size_t>(n)], 0xBEEF);  // no terminator, nothing beyond
    uint16_t parts[3][8];
    for (auto& part : parts) std::fill(std::begin(part), std::end(part), 0xBEEF);
    const int rc = p.Py2Monophone(U(row.syllable), parts[0], parts[1], parts[2]);
    // Text that is no syllable must be refused by all three lookups, each in its own way: a count
    // of 0, a null pointer and a return of 1. The prepared buffers must still hold 0xBEEF.
    if (!row.numbered) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(out[0], 0xBEEF);
      EXPECT_EQ(p.Py2Bz(U(row.syllable)), nullptr);
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(parts[0][0], 0xBEEF);
      continue;
    }
    ASSERT_NE(p.Py2Bz(U(row.syllable)), nullptr);
    // The tone mark moves to a digit at the end: zhuāng becomes zhuang1, and lǜ becomes lv4 with v
    // for ü. A neutral tone is written as 0, as in a0.
    EXPECT_EQ(Text(p.Py2Bz(U(row.syllable))), row.numbered);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Text(parts[0]), row.initial);
    EXPECT_EQ(Text(parts[1]), row.final_);
    EXPECT_EQ(Text(parts[2]), row.numbered);
  }
  uint16_t one[2] = {0, 0xBEEF};
  ASSERT_EQ(p.Py2Hz(U(u"á"), one), 1);
  EXPECT_EQ(one[0], 0x55C4);  // 嗄
  EXPECT_EQ(one[1], 0xBEEF);
  std::vector<uint16_t> hao(static_cast<size_t>(p.Py2Hz(U(u"hǎo"), nullptr)));
  p.Py2Hz(U(u"hǎo"), hao.data());
  EXPECT_NE(std::find(hao.begin(), hao.end(), 0x597D), hao.end());  // 好
  EXPECT_EQ(p.Py2Hz(nullptr, nullptr), 0);
  EXPECT_EQ(p.Py2Bz(nullptr), nullptr);
  uint16_t untouched[3] = {7, 7, 7};
  // A null syllable is refused like an unknown one. The three outputs are single units, which is
  // enough only because nothing may be written to them.
  EXPECT_EQ(p.Py2Monophone(nullptr, untouched, untouched + 1, untouched + 2), 1);
  EXPECT_EQ(untouched[0], 7);
}

// Every syllable of the generated tables is found in its own place: the first match in table
// order, whatever its length, with exactly its characters and its tone-number form.
TEST(PenlorePinyin, EverySyllableOfTheTablesFindsItsOwnEntry) {
  Penlore p;
  const std::vector<uint16_t> syllables = Table("pinyin_syllables.bin");
  const std::vector<uint16_t> offsets = Table("pinyin_offsets.bin");
  const std::vector<uint16_t> chars = Table("pinyin_chars.bin");
  ASSERT_GE(offsets.size(), 2u);
  // Offsets has one entry more than there are syllables: entries i and i + 1 enclose the
  // characters of syllable i, and the last one is the end of the character table.
  const size_t n = offsets.size() - 1;
  // The syllable table has four blocks of n entries, each entry 8 units wide. The spelling of
  // syllable i starts at i * 8 and its tone-number form at (n + i) * 8.
  ASSERT_EQ(syllables.size(), n * 4 * 8);
  ASSERT_EQ(offsets.back(), chars.size());
  EXPECT_EQ(Text(&syllables[0]), u"à");
  // The library is not told how much room there is, so this must be large enough for the syllable
  // with the most characters.
  std::vector<uint16_t> out(512);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t* text = &syllables[i * 8];
    SCOPED_TRACE(i);
    const int count = p.Py2Hz(text, out.data());
    // The count must match exactly here, unlike in the test before: a lookup that stopped at a
    // similar spelling would bring another entry's number of characters.
    ASSERT_EQ(count, offsets[i + 1] - offsets[i]);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + count, chars.begin() + offsets[i]));
    EXPECT_EQ(Text(p.Py2Bz(text)), Text(&syllables[(n + i) * 8]));
  }
}

TEST(PenloreApi, PenlorehcrStartsTheRealEngineAgainAfterAnUnload) {
  // The path is empty when that library is not part of the build, so the test is skipped rather
  // than failed.
  if (std::string(PENLOREHCR_PATH).empty()) GTEST_SKIP() << "penlorehcr is not built";
  vtest::TempDir temp("penlore");
  ASSERT_FALSE(temp.path().empty());
  const fs::path dir = temp.path();
  fs::copy_file(PENLORE_PATH, dir / "libPenlore.so");
  fs::copy_file(PENLOREHCR_PATH, dir / "libpenlorehcr.so");
  // The suite's libraries find each other beside themselves.
  for (const char* platform : {"libplatform_core.so", "libplatform_media.so", "libplatform_ui.so"})
    fs::copy_file(fs::path(PENLORE_PATH).parent_path() / platform, dir / platform);
  const Bytes blob = HwrAndLms();
  // The stream is a temporary that ends with this statement, so the data file is written and
  // closed before a library looks for it.
  std::ofstream(dir / "Penlore.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  // The second round loads the libraries anew after the dlclose of the first. Within a round Init
  // runs twice with an UnInit between, so a restart is tested both with and without an unload.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* hcr = dlopen((dir / "libpenlorehcr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hcr, nullptr) << dlerror();
    auto init = reinterpret_cast<int (*)()>(dlsym(hcr, "Init"));
    auto uninit = reinterpret_cast<int (*)()>(dlsym(hcr, "UnInit"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(uninit, nullptr);
    auto pinyin = reinterpret_cast<char* (*)(const char16_t*)>(dlsym(hcr, "Pinyin2HZ"));
    ASSERT_NE(pinyin, nullptr);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(uninit(), 0);
    EXPECT_EQ(init(), 0);
    // The characters of a syllable, in the ANSI code page (GBK): 好 among those of hǎo.
    char* hao = pinyin(u"hǎo");
    ASSERT_NE(hao, nullptr);
    EXPECT_NE(std::string(hao).find("\xBA\xC3"), std::string::npos);
    // The text comes from malloc and belongs to the caller, so it is released with free. It is
    // checked before this, since nothing may read it afterwards.
    std::free(hao);
    EXPECT_EQ(pinyin(u"hao"), nullptr);
    EXPECT_EQ(uninit(), 0);
    // UnInit has ended the engine before the code is unmapped, so the next round starts from a
    // library without leftovers of this one.
    dlclose(hcr);
  }
}

}  // namespace
}  // namespace penlore::testing
