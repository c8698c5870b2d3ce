// The request, the answer text and the WAV file of Zultts, driven through a scripted SDK: each
// test loads its own copy of the wrapper from a folder that holds the fake "Nesk.dll".
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TtsRequest.h"
#include "WavFile.h"
#include "platform/text.h"

namespace {

using zul::tts::TtsRequest;
using zultts_test::ExpectWavHeader;
using zultts_test::JsonText;
using zultts_test::ReadBytes;
using zultts_test::TempDir;

// ---- the request and the texts, without an SDK ----

TEST(TtsRequestTest, ReadsTextMembersAndTreatsEverythingElseAsEmpty) {
  // In GBK these two characters are four bytes that do not form valid UTF-8, so any re-encoding on
  // the way would show.
  std::string gbk_text = platform::Utf8ToAnsi("你好");
  TtsRequest r = zul::tts::ParseTtsRequest(
      "{\"SynthText\":\"" + gbk_text +
      "\",\"VoiceSpeecher\":\"xiaoyan\",\"WordSpeed\":\"50\",\"UseCSSML\":\"1\","
      "\"AudioPath\":\"/tmp/a.wav\",\"Other\":\"x\"}");
  EXPECT_EQ(r.SynthText, gbk_text);  // the ANSI bytes pass through untouched
  EXPECT_EQ(r.VoiceSpeecher, "xiaoyan");
  EXPECT_EQ(r.WordSpeed, "50");
  EXPECT_EQ(r.UseCSSML, "1");
  EXPECT_EQ(r.AudioPath, "/tmp/a.wav");

  // In turn: malformed JSON, an array at the top, no text at all, and members that are a number
  // and an array instead of texts.
  for (const char* odd :
       {"{not json", "[\"SynthText\"]", "", "{\"SynthText\":5,\"AudioPath\":[1]}"}) {
    TtsRequest empty = zul::tts::ParseTtsRequest(odd);
    EXPECT_TRUE(empty.SynthText.empty() && empty.AudioPath.empty()) << odd;
  }
}

TEST(TtsRequestTest, SessionParametersAddSsmlOnlyForExactlyOne) {
  const std::string base =
      "ssm=1,smk=3,aue=speex,auf=audio/L16;rate=16000,ent=vvlang,vcn=xiaoyan,spd=60";
  struct Case {
    const char* use_cssml;
    std::string expected;
  } cases[] = {{"1", base + ",ttp=ssml"}, {"true", base}, {"", base}, {" 1", base}, {"0", base}};
  // The " 1" case pins down that the value is compared as it stands, without trimming.
  for (const Case& c : cases) {
    TtsRequest r;
    r.VoiceSpeecher = "xiaoyan";
    r.WordSpeed = "60";
    r.UseCSSML = c.use_cssml;
    EXPECT_EQ(zul::tts::BuildSessionParams(r), c.expected) << "UseCSSML=" << c.use_cssml;
  }
}

TEST(TtsRequestTest, CleaningReplacesCommasOnlyAtTheThreePatterns) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[{x},y}]", "[{x}]y}]"},            // '}' before, '}' two on
      {"[{a},xyz]", "[{a}zxyz]"},          // '}' before, ']' four on
      {"[a,bcde}]", "[adbcde}]"},          // '}' five on
      {"[ced=1,ced=2]", "[ced=1,ced=2]"},  // none of them
      {"[]", "[]"},
      {"x},y}", "x},y}"},  // nothing three on to take: the comma stays
  };
  // In "[{a},xyz]" the comma at 4 follows '}' and has ']' at 8, so it takes the 'z' at 7. In
  // "[a,bcde}]" the comma at 2 has '}' at 7 and takes the 'd' at 5. In "x},y}" position 5 is
  // already past the end.
  for (const Case& c : cases) EXPECT_EQ(zul::tts::CleanResultText(c.in), c.out) << c.in;
}

TEST(TtsRequestTest, ApplicationIdComesFromTheSettingWhenItIsAPlainId) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {nullptr, "appid=7e31c94a,max_text_size=1024000"},
      {"0a1b2c3d", "appid=0a1b2c3d,max_text_size=1024000"},
      {"", "appid=7e31c94a,max_text_size=1024000"},
      {"x,max_text_size=1", "appid=7e31c94a,max_text_size=1024000"},  // no smuggled settings
  };
  // The last value fails because a plain id allows letters and digits only; the empty one fails on
  // its length.
  for (const Case& c : cases) {
    if (c.value)
      setenv("ZULTTS_APPID", c.value, 1);
    else
      unsetenv("ZULTTS_APPID");
    EXPECT_EQ(zul::tts::NeskInitConfigs(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, and a later test expects the built-in id at
  // login.
  unsetenv("ZULTTS_APPID");
}

TEST(WavFileTest, NothingAppearsUntilCommitAndAnAbandonedFileLeavesNoTrace) {
  TempDir dir;
  {
    // This object leaves its block without Commit, so its destructor has to remove the temporary
    // file.
    zul::tts::WavFile wav;
    ASSERT_TRUE(wav.Open(dir / "a.wav"));
    ASSERT_TRUE(wav.Append("abcd", 4));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
  }
  EXPECT_TRUE(dir.Files().empty());

  zul::tts::WavFile wav;
  ASSERT_TRUE(wav.Open(dir / "b.wav"));
  ASSERT_TRUE(wav.Append("abcd", 4));
  ASSERT_TRUE(wav.Commit());
  EXPECT_EQ(ExpectWavHeader(ReadBytes(dir / "b.wav")), 4u);
  // The full listing also proves that the temporary name is gone after the rename.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"b.wav"});

  // The temporary file is created beside the final one, so a missing folder already fails in Open.
  zul::tts::WavFile nowhere;
  EXPECT_FALSE(nowhere.Open(dir / "missing/c.wav"));
}

// ---- the export, through a scripted SDK ----

// A private copy of the wrapper beside the fake SDK, so every test starts with a fresh engine
// and the wrapper finds "Nesk.dll" in its own folder as it does in the suite.
class ZulttsWithFakeSdk : public ::testing::Test {
 public:
  void SetUp() override { Load(/*with_sdk=*/true); }

  // Fatal assertions return from this function only. Each test copies the libraries into a new
  // folder because dlopen hands back the already loaded library for a file it knows, along with
  // its static engine and script.
  void Load(bool with_sdk) {
    namespace fs = std::filesystem;
    if (with_sdk) {
      fs::copy_file(FAKE_NESK_PATH, dir_ / "libNesk.so");
      // The test keeps its own handle on the file the wrapper will load. Both then share one
      // instance of the fake, so what the test scripts here is what the wrapper meets.
      sdk_ = dlopen((dir_ / "libNesk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(sdk_, nullptr) << dlerror();
      Sdk<void (*)()>("FakeNesk_Reset")();
    }
    fs::copy_file(ZULTTS_PATH, dir_ / "libZultts.so");
    zultts_ = dlopen((dir_ / "libZultts.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zultts_, nullptr) << dlerror();
    speak_ = reinterpret_cast<const char* (*)(const char*)>(dlsym(zultts_, "ZULTextToSpeech"));
    ASSERT_NE(speak_, nullptr);
  }

  void TearDown() override {
    // The wrapper goes first: unloading it destroys the engine, which still calls the SDK to log
    // out.
    UnloadWrapper();
    if (sdk_) dlclose(sdk_);
  }

  // Clearing the handle lets a test unload early without TearDown closing it twice. After this,
  // speak_ points into an unloaded library and must not be called.
  void UnloadWrapper() {
    if (zultts_) dlclose(zultts_);
    zultts_ = nullptr;
  }

  // `Fn` must match the export's real signature, as nothing checks the cast. A missing name is
  // recorded as a failure, but the null pointer is still returned.
  template <typename Fn>
  Fn Sdk(const char* name) {
    void* symbol = dlsym(sdk_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }
  // Status 2 marks the last chunk and ends the engine's loop; the tests use 1 for "more to come".
  void AddChunk(unsigned bytes, const char* info, int status) {
    Sdk<void (*)(unsigned, const char*, int)>("FakeNesk_AddChunk")(bytes, info, status);
  }
  int Count(const char* what) { return Sdk<int (*)(const char*)>("FakeNesk_Count")(what); }
  // Copied into a string because the fake returns a pointer into its own records, which a reset
  // replaces.
  std::string Last(const char* what) {
    return Sdk<const char* (*)(const char*)>("FakeNesk_Last")(what);
  }

  // `extra` lands just before the closing brace, so it has to start with a comma.
  std::string Request(const std::string& text, const std::string& path,
                      const std::string& extra = "") {
    return "{\"SynthText\":" + JsonText(text) + ",\"AudioPath\":" + JsonText(path) +
           ",\"VoiceSpeecher\":\"xiaoyan\",\"WordSpeed\":\"50\"" + extra + "}";
  }

  // Declared before dir_, which is initialised from it. The folder is removed after TearDown, when
  // the libraries have been closed.
  TempDir lib_dir_;
  std::filesystem::path dir_ = lib_dir_.path();
  TempDir out_;
  void* sdk_ = nullptr;
  void* zultts_ = nullptr;
  const char* (*speak_)(const char*) = nullptr;
};

TEST_F(ZulttsWithFakeSdk, WritesAllAudioWithBothSizesAndLogsInAndOutOnce) {
  // Four chunks of 16000 bytes make 64000 bytes of audio; the last one carries the finishing
  // status.
  for (int i = 0; i < 4; ++i) AddChunk(16000, "ced=1", i == 3 ? 2 : 1);
  std::string wav_path = out_ / "speech.wav";
  EXPECT_EQ(std::string(speak_(Request("hello", wav_path).c_str())), "[ced=1,ced=1,ced=1,ced=1]");

  std::vector<unsigned char> wav = ReadBytes(wav_path);
  ASSERT_EQ(ExpectWavHeader(wav), 64000u);
  EXPECT_EQ(zultts_test::Le32(wav, 4), 64036u);
  // The fake derives each byte from its offset in the whole stream, repeating every 256 bytes. A
  // 16000-byte chunk starts 128 further into that pattern than the one before, so writing a
  // neighbour in its place would show.
  for (size_t k = 0; k < 64000; ++k) {
    ASSERT_EQ(wav[44 + k], static_cast<unsigned char>((k * 7) & 0xFF)) << "audio byte " << k;
  }
  EXPECT_EQ(Last("text"), "hello");
  EXPECT_EQ(Last("hints"), "Normal");
  EXPECT_EQ(out_.Files(), std::vector<std::string>{"speech.wav"});

  // A second request reuses the login; unloading the wrapper logs out.
  Sdk<void (*)()>("FakeNesk_Reset")();
  // An information text without "ced" adds nothing to the answer, and "[]" still counts as
  // success, unlike the empty text.
  AddChunk(100, "", 2);
  EXPECT_EQ(std::string(speak_(Request("again", out_ / "two.wav").c_str())), "[]");
  EXPECT_EQ(Count("init"), 1);
  EXPECT_EQ(Last("init"), "appid=7e31c94a,max_text_size=1024000");
  // Checked before unloading, to show that finishing a request does not log out.
  EXPECT_EQ(Count("fini"), 0);
  UnloadWrapper();
  EXPECT_EQ(Count("fini"), 1);
}

TEST_F(ZulttsWithFakeSdk, AnswerJoinsOnlyTheInformationTextsThatContainCed) {
  struct Case {
    std::vector<const char*> infos;
    const char* answer;
  } cases[] = {
      {{"x", "y"}, "[]"},
      {{"ced=10", "pos=3", "ced=20"}, "[ced=10,ced=20]"},
      {{"{ced}", "c}ced"}, "[{ced}cc}ced]"},  // cleaned at the comma
  };
  // The last case first joins to "[{ced},c}ced]". Its comma at 6 has '}' at 5 and 8, so it takes
  // the 'c' at 9.
  for (const Case& c : cases) {
    Sdk<void (*)()>("FakeNesk_Reset")();
    for (size_t i = 0; i < c.infos.size(); ++i)
      AddChunk(10, c.infos[i], i + 1 == c.infos.size() ? 2 : 1);
    std::string path = out_ / "a.wav";
    EXPECT_EQ(std::string(speak_(Request("t", path).c_str())), c.answer);
    // Audio is written whether or not its information text is kept, so each chunk counts for 10
    // bytes. The rounds share one path, and each new file replaces the last.
    EXPECT_EQ(ExpectWavHeader(ReadBytes(path)), 10 * c.infos.size()) << c.answer;
  }
}

TEST_F(ZulttsWithFakeSdk, PassesTheSessionParametersAndWaitsThroughEmptyGets) {
  struct Case {
    const char* extra;
    bool ssml;
  } cases[] = {{",\"UseCSSML\":\"1\"", true}, {",\"UseCSSML\":\"true\"", false}, {"", false}};
  for (const Case& c : cases) {
    Sdk<void (*)()>("FakeNesk_Reset")();
    AddChunk(0, "", 1);  // still synthesising
    AddChunk(8, "ced=1", 2);
    // For the empty chunk the engine asks for no information text, sleeps briefly and tries again.
    EXPECT_EQ(std::string(speak_(Request("t", out_ / "a.wav", c.extra).c_str())), "[ced=1]");
    std::string params = Last("params");
    EXPECT_EQ(params.find("ssm=1,smk=3,aue=speex,auf=audio/L16;rate=16000,ent=vvlang,vcn=xiaoyan,"
                          "spd=50"),
              0u);
    // ",ttp=ssml" is 9 characters long; the size test keeps the subtraction from wrapping around
    // on a shorter text.
    EXPECT_EQ(params.size() >= 9 && params.compare(params.size() - 9, 9, ",ttp=ssml") == 0, c.ssml)
        << params;
  }
}

TEST_F(ZulttsWithFakeSdk, RefusedRequestsBeginNoSessionAndWriteNothing) {
  const std::string path = out_ / "a.wav";
  // Bad JSON and deep nesting read as empty fields, the voice fails the comma check, and the
  // missing folder fails when the WAV file is opened. These steps come before SessionBegin, hence
  // the count of 0 below. The insert(1, ...) puts the deep value right after the opening brace,
  // ahead of members that are valid.
  const std::string cases[] = {
      "{\"SynthText\":\"hello\",\"AudioPath\":",  // bad JSON
      Request("", path),                          // empty text
      "{\"SynthText\":\"hello\"}",                // no path
      Request("hello", out_ / "no/such/folder/a.wav"),
      "{\"SynthText\":\"hello\",\"AudioPath\":" + JsonText(path) +
          ",\"VoiceSpeecher\":\"a,ttp=ssml\"}",  // a parameter smuggled in the voice
      "{\"SynthText\":\"hello\",\"x\":" + std::string(2 << 20, '['),  // nested 2 MB deep
      Request("hello", path).insert(1, "\"x\":" + std::string(2 << 20, '{') + ","),
  };
  for (const std::string& request : cases) {
    // The message is cut to 80 characters because two of the requests are over 2 MB long.
    EXPECT_EQ(std::string(speak_(request.c_str())), "") << request.substr(0, 80);
  }
  // A null request is treated as an empty text, which parses to empty fields.
  EXPECT_EQ(std::string(speak_(nullptr)), "");
  EXPECT_EQ(Count("begin"), 0);
  EXPECT_TRUE(out_.Files().empty());
}

TEST_F(ZulttsWithFakeSdk, SdkFailuresEndTheSessionAndKeepTheOldFile) {
  using Setup = void (*)(ZulttsWithFakeSdk*);
  // The setups capture nothing, so they convert to plain function pointers and receive the fixture
  // as an argument. A failed begin leaves no session to end, so it expects 0 ends and no hint. The
  // get failure is set for index 1, the second call, when 100 bytes have already been written to
  // the temporary file.
  struct Case {
    const char* name;
    Setup setup;
    int sessions_ended;
    const char* hints;
  } cases[] = {
      {"begin", [](ZulttsWithFakeSdk* t) { t->Sdk<void (*)(int)>("FakeNesk_FailBegin")(10111); }, 0,
       ""},
      {"put", [](ZulttsWithFakeSdk* t) { t->Sdk<void (*)(int)>("FakeNesk_FailPut")(10107); }, 1,
       "TextPutError"},
      {"get",
       [](ZulttsWithFakeSdk* t) { t->Sdk<void (*)(int, int)>("FakeNesk_FailGet")(1, 10116); }, 1,
       "AuditoGetError"},
  };
  const std::string path = out_ / "old.wav";
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary) << "previous"; }
    // The reset clears the chunks and failures of the previous round, so it must come before both
    // AddChunk and the setup.
    Sdk<void (*)()>("FakeNesk_Reset")();
    AddChunk(100, "ced=1", 1);
    AddChunk(100, "ced=2", 2);
    c.setup(this);
    EXPECT_EQ(std::string(speak_(Request("hello", path).c_str())), "") << c.name;
    EXPECT_EQ(Count("end"), c.sessions_ended) << c.name;
    EXPECT_EQ(Last("hints"), c.hints) << c.name;
    std::vector<unsigned char> kept = ReadBytes(path);
    // The old content survives because the new file is renamed over it only in Commit, which none
    // of these cases reaches.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous") << c.name;
    EXPECT_EQ(out_.Files(), std::vector<std::string>{"old.wav"}) << c.name;  // no leftovers
  }
}

TEST_F(ZulttsWithFakeSdk, FailedSessionEndFailsTheRequest) {
  AddChunk(10, "ced=1", 2);
  // The session is ended after the audio has been written and committed; its return code alone
  // makes the answer empty.
  Sdk<void (*)(int)>("FakeNesk_SetEndResult")(10108);
  EXPECT_EQ(std::string(speak_(Request("hello", out_ / "a.wav").c_str())), "");
}

TEST_F(ZulttsWithFakeSdk, AnsiPathBecomesAUtf8FileName) {
  AddChunk(10, "ced=1", 2);
  std::string name = "语音.wav";
  // The whole path goes out in GBK, and the engine turns it back into UTF-8 before opening the
  // file.
  EXPECT_EQ(std::string(speak_(Request("hello", platform::Utf8ToAnsi(out_ / name)).c_str())),
            "[ced=1]");
  EXPECT_EQ(out_.Files(), std::vector<std::string>{name});
}

// Loads nothing in SetUp, so the test can start capturing the output first. The inherited TearDown
// skips the SDK handle, which stays null.
class ZulttsWithoutSdk : public ZulttsWithFakeSdk {
 protected:
  void SetUp() override {}
};

TEST_F(ZulttsWithoutSdk, MissingSdkSaysSoOnceAndFailsEveryRequest) {
  testing::internal::CaptureStdout();
  Load(/*with_sdk=*/false);
  // The loader is created by this first request, and that is when the message is printed. With no
  // functions to call, SessionBegin reports no error and TextPut returns -1. The WAV file is
  // already open by then, so the empty folder below also shows that its temporary file was
  // removed.
  EXPECT_EQ(std::string(speak_(Request("hello", out_ / "a.wav").c_str())), "");
  EXPECT_EQ(std::string(speak_(Request("hello", out_ / "a.wav").c_str())), "");
  std::string printed = testing::internal::GetCapturedStdout();
  // Compared as a whole, so a second message from the second request would fail the test.
  EXPECT_EQ(printed, "NeskImptr LoadNeskDllFunc Nesk.dll加载失败\n");
  EXPECT_TRUE(out_.Files().empty());
}

}  // namespace
