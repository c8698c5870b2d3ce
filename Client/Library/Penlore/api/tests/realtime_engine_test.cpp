// Real-time recognition and the pinyin path of Inkr_Recognize against the real recognizer,
// through a private load of the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlobBuilder.h"
#include "Penlore.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/SyllableInk.h"

namespace penlore::testing {
namespace {

// A private load of the real library with the exports these cases call.
struct Library {
  void* handle = dlopen(PENLORE_PATH, RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F Get(const char* name) {
    return reinterpret_cast<F>(handle ? dlsym(handle, name) : nullptr);
  }
  decltype(&Inkr_Init) Init = Get<decltype(&Inkr_Init)>("Inkr_Init");
  decltype(&Inkr_SetParam) SetParam = Get<decltype(&Inkr_SetParam)>("Inkr_SetParam");
  decltype(&Inkr_Recognize) Recognize = Get<decltype(&Inkr_Recognize)>("Inkr_Recognize");
  decltype(&Inkr_InitRealTimeRecog) InitRealTime =
      Get<decltype(&Inkr_InitRealTimeRecog)>("Inkr_InitRealTimeRecog");
  decltype(&Inkr_ProcessPoints) ProcessPoints =
      Get<decltype(&Inkr_ProcessPoints)>("Inkr_ProcessPoints");
  decltype(&Inkr_UpdateRecogResult) Update =
      Get<decltype(&Inkr_UpdateRecogResult)>("Inkr_UpdateRecogResult");
  decltype(&Inkr_GetRecogResult) Result =
      Get<decltype(&Inkr_GetRecogResult)>("Inkr_GetRecogResult");
  decltype(&Inkr_ExitRealTimeRecog) ExitRealTime =
      Get<decltype(&Inkr_ExitRealTimeRecog)>("Inkr_ExitRealTimeRecog");
  ~Library() {
    if (handle) dlclose(handle);
  }
};

std::vector<::HwrPoint> Flat(const Ink& ink) {
  std::vector<::HwrPoint> out;
  for (const penlore::HwrPoint& p : ink) out.push_back({p.x, p.y});
  return out;
}

// The strokes of an ink, each with its closing pen-up.
std::vector<std::vector<::HwrPoint>> Strokes(const std::vector<::HwrPoint>& ink) {
  std::vector<std::vector<::HwrPoint>> out(1);
  for (const ::HwrPoint& p : ink) {
    out.back().push_back(p);
    if (p.x == -1 && p.y == -1) out.emplace_back();
  }
  out.pop_back();
  return out;
}

TEST(PenloreRealTime, StrokeByStrokeGivesTheWrittenCharacter) {
  const Bytes blob = HwrAndLms();
  for (const DrawnChar& c : FiveCharacters()) {
    SCOPED_TRACE(c.code);
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.Init(blob.data(), static_cast<int>(blob.size())), 0);
    // On a fresh engine: a real-time writing continues the ink of the last recognition. The
    // whole-ink export is no reference here: it drops a short last stroke (these strokes have
    // three points) and reads 口's bottom stroke, starting far left and below, as a new line.
    const std::vector<::HwrPoint> ink = Flat(c.ink);
    ASSERT_EQ(lib.InitRealTime(), 0);
    const auto strokes = Strokes(ink);
    int flags = 7;
    for (size_t s = 0; s < strokes.size(); ++s) {
      ASSERT_EQ(lib.ProcessPoints(strokes[s].data(), static_cast<int>(strokes[s].size())), 0);
      if (s == 0) {
        EXPECT_EQ(lib.Update(3, &flags), -3);  // unread ink and a mode the export does not know
        EXPECT_EQ(flags, 0);
      }
      ASSERT_EQ(lib.Update(4, &flags), 0);
      EXPECT_EQ(flags, 0x300);  // updated, and every trace taken
    }
    EXPECT_EQ(lib.Update(3, &flags), 0);
    EXPECT_EQ(flags, 0x200);
    int finished = 7;
    const int counted = lib.Result(nullptr, 0, &finished);
    ASSERT_GT(counted, 0);
    EXPECT_EQ(finished, 1);
    std::vector<uint16_t> out(static_cast<size_t>(counted) + 1, 0xBEEF);
    EXPECT_EQ(lib.Result(out.data(), counted + 1, &finished), counted);
    EXPECT_NE(out[static_cast<size_t>(counted) - 1], 0);  // the final 0 is not counted
    EXPECT_EQ(out[0], c.code);
    EXPECT_EQ(lib.ExitRealTime(), 0);
  }
}

TEST(PenloreRealTime, PinyinRecognitionReturnsSyllableCandidates) {
  const Bytes blob = HwrAndLms();
  Library lib;
  ASSERT_EQ(lib.Init(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(lib.SetParam(0, static_cast<int>(0xC0000000u)), 0);
  ASSERT_EQ(lib.SetParam(4, 3), 0);
  const tools::HersheyFont font = tools::ReadHersheyFont(PENLORE_HERSHEY_FONT);
  const Ink drawn = tools::RenderJittered(tools::SyllableStrokes(font, u"hǎo", 0),
                                          tools::InkSeed(tools::SeedRange::kTest, 0xD000, 7));
  std::vector<::HwrPoint> ink = Flat(drawn);
  std::vector<uint16_t> out(64, 0xBEEF);
  const int n = lib.Recognize(ink.data(), static_cast<int>(ink.size()), out.data(), 64);
  ASSERT_GT(n, 0);
  int zeros = 0;
  for (int k = 0; k < n; ++k) zeros += out[static_cast<size_t>(k)] == 0;
  EXPECT_EQ(zeros, 3);
  EXPECT_EQ(out[static_cast<size_t>(n) - 1], 0);
  std::vector<uint16_t> five(6, 0xBEEF);
  ink = Flat(drawn);
  EXPECT_LE(lib.Recognize(ink.data(), static_cast<int>(ink.size()), five.data(), 5), 5);
  EXPECT_EQ(five[5], 0xBEEF);
}

}  // namespace
}  // namespace penlore::testing
