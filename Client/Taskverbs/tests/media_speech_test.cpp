// Speech through the real Zultts and the speech SDK stand-in; handwriting and pinyin through
// the real penlorehcr over its scripted engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "platform/text.h"
#include "test_support.h"
#include "uCmdHcr.h"
#include "uCmdTts.h"
#include "uMediaLibs.h"

namespace {

using namespace taskverbs;
namespace fs = std::filesystem;

// Runs a command to its end on the calling thread and frees it on return, so the answer is handed
// back by value. The check inside also holds every caller to commands that are no longer busy once
// Execute returns.
std::u16string RunCmd(TCmdClassType cls, const std::u16string& args) {
  std::unique_ptr<TCmdBase> cmd(cls->Create(args));
  std::u16string result = cmd->Execute();
  EXPECT_FALSE(cmd->IsInCmd());
  return result;
}

std::u16string U(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

// Each byte goes through uint8_t first, since a signed char of 0x80 or more would sign-extend and
// spoil the OR. The top byte is widened to uint32_t before its shift so that it cannot reach the
// sign bit of an int. Bytes 2C 01 00 00 give 300. The caller must make sure that at + 3 is inside
// the string.
uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

class TtsCommandTest : public tvtest::TempDirTest {};

TEST_F(TtsCommandTest, SpeaksIntoAWavFileAndAnswersTheInformationList) {
  const std::string wav = dir_ / "hello.wav";
  const std::u16string answer = RunCmd(
      TCmdText2Speech::Class(),
      U(R"({"SynthText":"hello world","VoiceSpeecher":"xiaoyan","WordSpeed":"50","AudioPath":")" +
        wav + R"("})"));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front(), u'[');
  EXPECT_EQ(answer.back(), u']');
  const std::string bytes = tvtest::ReadFile(wav);
  // Stops the case here on a short file, because the Le32 reads below do no bounds check.
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The size at offset 40 counts the samples after the 44-byte header, while the one at offset 4
  // leaves out only the first 8 bytes. A 1044-byte file must hold 1000 and 1036.
  EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
  EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
}

TEST_F(TtsCommandTest, SavePathGetsTheAnswerAndTheResultIsTrue) {
  const std::string wav = dir_ / "a.wav", save = dir_ / "answer.txt";
  const std::u16string request =
      U(R"({"SynthText":"你好","AudioPath":")" + wav + R"(","SavePath":")" + save + R"("})");
  EXPECT_EQ(RunCmd(TCmdText2Speech::Class(), request), u"true");
  const std::string saved = tvtest::ReadFile(save);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.front(), '[');
  EXPECT_TRUE(fs::exists(wav));
}

TEST_F(TtsCommandTest, BadRequestsAnswerEmpty) {
  // In turn: text that is no JSON, valid JSON without an AudioPath, and no text at all.
  for (const char16_t* request : {u"not json", u"{\"SynthText\":\"hi\"}", u""}) {
    EXPECT_EQ(RunCmd(TCmdText2Speech::Class(), request), u"") << platform::Utf16ToUtf8(request);
  }
  EXPECT_EQ(RunCmd(TCmdInitTTS::Class(), u""), u"true");
  EXPECT_EQ(RunCmd(TCmdFiniTTS::Class(), u"x"), u"true");
}

// A private folder with penlorehcr, the scripted engine and its model, where the commands
// load the library from. penlorehcr starts once per process, as in the host: every case runs
// in a process of its own.
class HcrCommandTest : public tvtest::TempDirTest {
 protected:
  // Must run before the first command of a case. The engine is opened from the same path the
  // wrapper's folder holds, so that Fake can reach its control functions.
  void Prepare(bool with_engine) {
    fs::copy_file(PENLOREHCR_PATH, dir_ / "libpenlorehcr.so");
    if (with_engine) {
      fs::copy_file(FAKE_ENGINE_PATH, dir_ / "libPenlore.so");
      tvtest::WriteFile(dir_ / "Penlore.dat", "model");
      engine_ = dlopen((dir_ / "libPenlore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(engine_, nullptr) << dlerror();
    }
    SetMediaLibraryDir(dir_.path());
  }
  ~HcrCommandTest() override { SetMediaLibraryDir(""); }

  // Nothing checks Fn against the real signature, so the caller must spell it exactly. Needs
  // Prepare(true), which sets engine_.
  template <typename Fn>
  Fn Fake(const char* name) {
    return reinterpret_cast<Fn>(dlsym(engine_, name));
  }
  // Passes the buffer size with the terminator and the text length without it: "ab" gives 3 and 2.
  void SetText(const std::u16string& text) {
    std::vector<uint16_t> units(text.begin(), text.end());
    units.push_back(0);
    Fake<void (*)(const uint16_t*, int, int)>("FakePenlore_SetText")(
        units.data(), static_cast<int>(units.size()), static_cast<int>(units.size() - 1));
  }

  void* engine_ = nullptr;
};

const char16_t kEnglishInk[] =
    u"{\"manner\":0,\"mode\":0,\"lan\":0,\"data\":[[1,1],[2,2],[3,3],[-1,-1],[5,5],[6,6]]}";

TEST_F(HcrCommandTest, RecognisedTextIsEscapedIntoTheResult) {
  vtest::InOwnProcess([&] {
    Prepare(true);
    SetText(u"say \"hi\"\\\nok");
    const std::u16string result = RunCmd(TCmdHcr::Class(), kEnglishInk);
    EXPECT_EQ(result, u"{\"ret\":0, \"data\":\"say \\\"hi\\\"\\\\\\nok\"}");
    EXPECT_EQ(Fake<int (*)(const char*)>("FakePenlore_Calls")("Inkr_Init"), 1);
  });
}

TEST_F(HcrCommandTest, PinyinLooksUpTheCharactersAndInitRunsOnce) {
  vtest::InOwnProcess([&] {
    Prepare(true);
    EXPECT_EQ(RunCmd(TCmdPy2HZ::Class(), u"zhong"), u"{\"ret\":0, \"data\":\"中钟忠\"}");
    // An unknown syllable is no error: ret stays 0 and the data is empty.
    EXPECT_EQ(RunCmd(TCmdPy2HZ::Class(), u"xyz"), u"{\"ret\":0, \"data\":\"\"}");
    SetText(u"ab");
    EXPECT_EQ(RunCmd(TCmdHcr::Class(), kEnglishInk), u"{\"ret\":0, \"data\":\"ab\"}");
    // Two pinyin lookups and one recognition have run by now, so both command types share a single
    // start.
    EXPECT_EQ(Fake<int (*)(const char*)>("FakePenlore_Calls")("Inkr_Init"), 1);
  });
}

TEST_F(HcrCommandTest, CallsIntoTheEngineNeverOverlap) {
  vtest::InOwnProcess([&] {
    Prepare(true);
    SetText(u"x");
    // The text is set before any thread starts. Four threads with 25 rounds of two commands make
    // 200 runs, and their answers are dropped because only the overlap counter matters.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 25; ++i) {
          std::unique_ptr<TCmdBase> hcr(TCmdHcr::Class()->Create(kEnglishInk));
          hcr->Execute();
          std::unique_ptr<TCmdBase> py(TCmdPy2HZ::Class()->Create(u"hao"));
          py->Execute();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Fake<int (*)()>("FakePenlore_Overlaps")(), 0);
  });
}

TEST_F(HcrCommandTest, AFailedStartIsReportedEveryTime) {
  vtest::InOwnProcess([&] {
    Prepare(false);  // no engine beside the wrapper: penlorehcr's Init answers 2
    EXPECT_EQ(RunCmd(TCmdHcr::Class(), kEnglishInk), u"{\"ret\":2 }");
    // The second command is of another type and still gets the code 2, without a data member.
    EXPECT_EQ(RunCmd(TCmdPy2HZ::Class(), u"hao"), u"{\"ret\":2 }");
  });
}

// The emoji is two UTF-16 units but yields one question mark, so replacement goes by whole
// character. With a nonzero code the text is left out.
TEST(HcrResultTextTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(HcrResultText(0, u"a\u0e01\U0001F600"), u"{\"ret\":0, \"data\":\"a??\"}");
  EXPECT_EQ(HcrResultText(-3, u"ignored"), u"{\"ret\":-3 }");
}

TEST(HcrResultTextTest, TheTextIsAJsonString) {
  EXPECT_EQ(HcrResultText(0, u"a\"b\\c/d\n\x01"),
            u"{\"ret\":0, \"data\":\"a\\\"b\\\\c\\/d\\n\\u0001\"}");
}

}  // namespace
