// The pad's small pieces: paths, GBK text, the re-entrant lock, the trace and timing lines,
// the worker thread base and the reading of the engine's result text.
#include "Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "BaseThread.h"
#include "HcrResult.h"
#include "LogAdditions.h"
#include "logger/logger.h"
#include "platform/message_loop.h"
#include "test_support.h"

namespace quillpad {
namespace {

using qptest::TempDir;

// ---- paths ----

TEST(PathTest, NormalizeAppendJoinAndFolder) {
  TempDir dir;
  const std::string folder = dir / "sub";
  // Makes the folder and the file really exist, because the results depend on it: normalizing an
  // existing folder adds the closing separator, while normalizing the file does not, and the
  // folder of an existing folder is that folder itself.
  vtest::WriteFile(dir / "sub/file.txt", "x");
  struct Case {
    const char* what;
    std::string path, tail;
    char sep;
    std::string expected;
  } cases[] = {
      {"normalize", "C:/a//b/", "", '\\', "C:\\a\\b\\"},
      {"normalize", "\\\\\\server\\share", "", '\\', "\\\\server\\share"},
      {"normalize", folder, "", '/', folder + "/"},
      {"normalize", folder + "/file.txt", "", '/', folder + "/file.txt"},
      {"append", "C:\\dir\\", "\\log.txt", '\\', "C:\\dir\\log.txt"},
      {"append", "C:\\dir", "log.txt", '\\', "C:\\dir\\log.txt"},
      {"append", "", "log.txt", '\\', "log.txt"},
      {"append", "/a", "/b", '/', "/a/b"},
      {"folder", "C:/dir//Quillpad.exe", "", '\\', "C:\\dir\\"},
      {"folder", "Quillpad.exe", "", '\\', ""},
      {"folder", folder, "", '/', folder + "/"},
      {"join", "C:\\dir", "Quillpad.ini", '\\', "C:\\dir\\Quillpad.ini"},
      // 259 characters are the most a joined path has; one more gives nothing.
      {"join", std::string(200, 'a'), std::string(58, 'b'), '/',
       std::string(200, 'a') + "/" + std::string(58, 'b')},
      {"join", std::string(200, 'a'), std::string(59, 'b'), '/', ""},
  };
  for (const Case& c : cases) {
    char buffer[kMaxPath] = {0};
    // strncpy writes no NUL when it fills its count; the zeroed buffer and the limit of one less
    // than its size keep the text ended.
    std::strncpy(buffer, c.path.c_str(), kMaxPath - 1);
    std::string got;
    if (std::strcmp(c.what, "normalize") == 0) {
      PathNormalize(buffer, c.sep);
      got = buffer;
    } else if (std::strcmp(c.what, "append") == 0) {
      // The ASSERT keeps a refused append from being compared as if the buffer held a result.
      ASSERT_NE(PathAppend(buffer, c.tail.c_str(), c.sep), nullptr) << c.path;
      got = buffer;
    } else if (std::strcmp(c.what, "folder") == 0) {
      // Input and output are the same buffer on purpose: the function has to work in place.
      got = PathFolder(buffer, buffer, c.sep);
    } else {
      got = PathJoin(c.path.c_str(), c.tail.c_str(), c.sep);
    }
    EXPECT_EQ(got, c.expected) << c.what << " " << c.path << " + " << c.tail;
  }
}

TEST(PathTest, AppendRefusesWhatDoesNotFitAndKeepsThePath) {
  // 200 + 60 characters: 260 fit as input, but not with the separator and the NUL.
  char buffer[kMaxPath] = {0};
  std::strcpy(buffer, std::string(200, 'a').c_str());
  EXPECT_EQ(PathAppend(buffer, std::string(60, 'b').c_str(), '/'), nullptr);
  // A refused append must leave the buffer as it was; the appends below build on these same 200
  // characters.
  EXPECT_EQ(std::string(buffer), std::string(200, 'a'));
  // 200 + 61 exceeds the limit before any work.
  EXPECT_EQ(PathAppend(buffer, std::string(61, 'b').c_str(), '/'), nullptr);
  EXPECT_EQ(std::string(buffer), std::string(200, 'a'));
  // 200 + "/" + 58 = 259 characters and the NUL: the most a buffer holds.
  ASSERT_NE(PathAppend(buffer, std::string(58, 'b').c_str(), '/'), nullptr);
  EXPECT_EQ(std::strlen(buffer), 259u);
  EXPECT_EQ(PathAppend(nullptr, "x", '/'), nullptr);
  // The buffer is full at 259 characters here. A null tail still gives the buffer back and not
  // null, so nothing to append does not count as a failure.
  EXPECT_EQ(PathAppend(buffer, nullptr, '/'), buffer);
}

// ---- text ----

TEST(TextTest, GbkRoundTripsAndTextGbkCannotHold) {
  const std::u16string texts[] = {u"", u"abc", u"中文输入", u"手写，标点。", u"Ａ１"};
  for (const std::u16string& text : texts) {
    std::string gbk = WideToLocale(text);
    EXPECT_EQ(LocaleToWide(gbk), text);
  }
  // Pins the actual bytes. The round trips above would also pass if both functions agreed on some
  // other encoding.
  EXPECT_EQ(WideToLocale(u"中"), std::string("\xD6\xD0"));
  // One character that cannot be converted empties the whole result: the "emoji " before it is not
  // kept either.
  EXPECT_EQ(WideToLocale(u"emoji \U0001F600"), "");   // GBK has no such character
  EXPECT_EQ(WideToLocale(u"\uAC00"), "");             // nor Hangul
  EXPECT_EQ(LocaleToWide(std::string("\xD6")), u"");  // half a character
  EXPECT_EQ(WideToLocale(static_cast<const char16_t*>(nullptr)), "");
}

TEST(LockTest, ReentrantOnOneThreadExclusiveAcrossThreads) {
  CriticalSectionHolder holder;
  // The optional lets the outer lock be released in the middle of the test, by reset, while the
  // scope goes on.
  std::optional<ScopedCriticalSection> outer(std::in_place, &holder);
  {
    ScopedCriticalSection inner(&holder);  // would deadlock if not re-entrant
  }
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ScopedCriticalSection guard(&holder);
    entered = true;
  });
  // Gives the other thread time to reach the lock. If it starts later than this, the check below
  // passes without proving much, but it cannot fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  // Must come before the join: the other thread waits for this lock, and joining it while holding
  // the lock would never end.
  outer.reset();
  ScopedCriticalSection none(nullptr);  // a null holder does nothing
  other.join();
  EXPECT_TRUE(entered.load());
}

// ---- trace and timing lines ----

int64_t g_fake_counter = 0;
// Time that moves only when a test adds to g_fake_counter, so the timing lines can be compared
// digit by digit.
bool FakeCounter(int64_t* value) {
  *value = g_fake_counter;
  return true;
}

// The counter is shared by the whole process, so TearDown takes the fake one out again for the
// tests that follow.
class LogLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { Log_Perf_Timer::SetCounter(&FakeCounter, 1000000); }  // 1 MHz
  void TearDown() override { Log_Perf_Timer::SetCounter(nullptr, 0); }
  TempDir dir;
};

TEST_F(LogLinesTest, EnterLeaveAndTimingLinesAlsoWhenLeftByAnException) {
  // Level 0xFF lets the trace and timing lines through, which the test is about.
  std::string log = qptest::OpenLogger(dir.path(), 0xFF);
  ASSERT_NE(g_log_impl.load(), nullptr);
  {
    QP_TRACE_PERF("CWriteFrameWnd::OnLButtonUp");
    g_fake_counter += 1500;  // 1.5 ms at 1 MHz
  }
  try {
    QP_TRACE_PERF("CHWRecognize::Thrown");
    g_fake_counter += 250;
    // Nothing after the throw runs in this block, so the timing and leave lines can only come from
    // destructors during unwinding.
    throw std::runtime_error("left");
  } catch (const std::runtime_error&) {
  }
  // Closing flushes the log, so it has to happen before the file is read.
  qptest::CloseLogger();
  std::string text = vtest::ReadFile(log);
  const char* expected[] = {
      "[TRC]", "CWriteFrameWnd::OnLButtonUp | enter.",
      "[PRF]", "CWriteFrameWnd::OnLButtonUp  1.500 msec.",
      "[TRC]", "CWriteFrameWnd::OnLButtonUp | leave.",
      "[TRC]", "CHWRecognize::Thrown | enter.",
      "[PRF]", "CHWRecognize::Thrown  0.250 msec.",
      "[TRC]", "CHWRecognize::Thrown | leave.",
  };
  // Each search starts where the last piece ended, so the order is checked as well: the timing
  // line must come after enter and before leave, and the first block's lines before the second's.
  size_t at = 0;
  for (const char* piece : expected) {
    size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << text;
    at = found + std::strlen(piece);
  }
}

TEST_F(LogLinesTest, NothingWithoutALoggerAndTheCounterIsNotReadAtTheEnd) {
  ASSERT_EQ(g_log_impl.load(), nullptr);
  // A lambda without captures is needed to pass as a plain function pointer, and it can reach a
  // static. The static outlives the test, so it is set to 0 again for repeated runs.
  static int reads = 0;
  reads = 0;
  Log_Perf_Timer::SetCounter(
      [](int64_t* value) {
        ++reads;
        *value = 0;
        return true;
      },
      1000);
  { QP_TRACE_PERF("Nobody::Listens"); }
  EXPECT_EQ(reads, 2);  // the two reads of the making only
}

// ---- worker thread base ----

class EchoThread : public CBaseThread {
 public:
  // Run takes one message, notes its number and then stays alive until release is set, which lets
  // the test look at a thread that is surely still running. Both fields are atomic because the
  // test's thread and the worker share them.
  std::atomic<int> first_message{0};
  std::atomic<bool> release{false};

 protected:
  int Run() override {
    platform::MSG msg;
    // GetMessage gives 0 for a quit message and -1 for an error, so only a real message is noted.
    if (platform::GetMessage(&msg) > 0) first_message = static_cast<int>(msg.message);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
};

TEST(BaseThreadTest, StartPostWaitAndDescribe) {
  EchoThread never;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(never.Wait(100));  // never started: at once
  // Less than the 100 ms passed to Wait, so a wait that ran out its time would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_FALSE(never.IsRunning());

  EchoThread thread;
  ASSERT_TRUE(thread.Create(true));
  thread.PostMessage(2025, 0, 0);  // right after the start: not lost
  EXPECT_TRUE(thread.IsRunning());
  // Release is still false, so the first run cannot have ended by now and the refusal does not
  // depend on timing.
  EXPECT_FALSE(thread.Create(true));  // one thread at a time
  std::u16string description = thread.GetDescription();
  // rfind from position 0 asks whether the text starts with this. The thread id behind it differs
  // from run to run and is left out.
  EXPECT_EQ(description.rfind(u"未命名线程,tid=0x", 0), 0u);
  thread.SetName(u"识别线程");
  EXPECT_EQ(thread.GetDescription().rfind(u"识别线程,tid=0x", 0), 0u);
  // Cannot overtake the message: Run looks at release only after GetMessage has returned.
  thread.release = true;
  EXPECT_TRUE(thread.Wait(10000));
  EXPECT_EQ(thread.first_message.load(), 2025);
  EXPECT_FALSE(thread.IsRunning());

  // An ended thread starts again on the same object.
  thread.release = false;
  // Cleared while no thread runs, so the 2026 below must come from the second run.
  thread.first_message = 0;
  ASSERT_TRUE(thread.Create(true));
  thread.PostMessage(2026, 0, 0);
  thread.release = true;
  EXPECT_TRUE(thread.Wait(10000));
  EXPECT_EQ(thread.first_message.load(), 2026);
}

// ---- the engine's result text ----

std::u16string Parse(const char* json, int capacity = 256) {
  char16_t out[300];
  // Units the parser counts but does not write show up as # in a failed comparison.
  for (char16_t& c : out) c = u'#';
  // Goes in as the room in the buffer and comes out as the number of units written. Unreadable
  // text also returns 0 and differs only by a count of 0.
  int count = capacity;
  EXPECT_EQ(ParseHcrResult(json, out, nullptr, &count), 0);
  // Built from the count and not up to a NUL, because NULs separate the texts inside the run.
  return std::u16string(out, out + count);
}

// Each word becomes a "ws" entry of its own with a single "cw" choice, so Candidate({"中", "国"}) is
// one candidate that the parser has to join to 中国.
std::string Candidate(const std::vector<const char*>& words) {
  std::string ws;
  for (const char* w : words)
    ws += std::string(ws.empty() ? "" : ",") + R"({"b":0,"cw":[{"w":")" + w + R"(","sc":1}]})";
  return R"({"sc":9,"ws":[)" + ws + "]}";
}

// Wraps the candidates as the "cs" list of one sentence, inside the outer array the parser
// expects.
std::string Sentence(const std::vector<std::string>& candidates) {
  std::string cs;
  for (const std::string& c : candidates) cs += (cs.empty() ? "" : ",") + c;
  return R"([{"sn":0,"lastsn":true,"b":0,"e":9,"cs":[)" + cs + "]}]";
}

TEST(HcrResultTest, CandidatesBecomeARunOfTexts) {
  struct Case {
    std::string json;
    // Lengths are given because a literal with a NUL inside would otherwise stop there: 我, NUL, 找,
    // NUL makes 4. A word gives only its first unit, so "hello" becomes h, and a "w" that is a
    // number gives an empty text, just its NUL.
    std::u16string expected;
  } cases[] = {
      {Sentence({Candidate({"我"}), Candidate({"找"})}), std::u16string(u"我\0找\0", 4)},
      {Sentence({Candidate({"中", "国"})}), std::u16string(u"中国\0", 3)},
      {Sentence({Candidate({"hello"})}), std::u16string(u"h\0", 2)},
      {R"([{"CS":[{"WS":[{"CW":[{"W":"大"}]}]}]}])", std::u16string(u"大\0", 2)},  // keys any case
      {"[]", u""},
      {"not json", u""},
      {R"({"cs":[]})", u""},
      {R"([{"cs":"text"}])", u""},
      {R"([{"cs":[{"ws":[{"cw":[{"w":5}]}]}]}])", std::u16string(u"\0", 1)},
      {std::string(100000, '[') + std::string(100000, ']'), u""},
  };
  // The message is cut at 80 characters because the deeply nested case is 200,000 brackets long.
  // That case must come back empty without exhausting the stack.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.json.c_str()), c.expected) << c.json.substr(0, 80);
  // Starts above 0, so the check shows that null text sets the count as well.
  int count = 256;
  char16_t out[4];
  EXPECT_EQ(ParseHcrResult(nullptr, out, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST(HcrResultTest, StopsAtTheCapacity) {
  std::string json = Sentence({Candidate({"一", "二", "三"}), Candidate({"四", "五"})});
  // Three units, a NUL and 四 fill the 5, so the second candidate is cut within its text. With room
  // for 3 even the first one's NUL is missing: a caller must go by the count, not by a closing
  // NUL.
  EXPECT_EQ(Parse(json.c_str(), 5), std::u16string(u"一二三\0四", 5));
  EXPECT_EQ(Parse(json.c_str(), 3), u"一二三");
}

TEST(HcrResultTest, Utf8AndUtf16Conversions) {
  char16_t* wide = _utf8ucs2s("汉字a");
  EXPECT_EQ(std::u16string(wide), u"汉字a");
  // The conversions return memory from malloc that belongs to the caller, to be released with
  // free.
  std::free(wide);
  wide = _utf8ucs2s(nullptr);
  // Null input gives an empty string of its own, not null, so callers can read and free it like
  // any other result.
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], 0);
  std::free(wide);
  char* narrow = _ucs2utf8s(u"汉字a");
  EXPECT_STREQ(narrow, "汉字a");
  std::free(narrow);
  narrow = _ucs2utf8s(nullptr);
  EXPECT_STREQ(narrow, "");
  std::free(narrow);
}

}  // namespace
}  // namespace quillpad
