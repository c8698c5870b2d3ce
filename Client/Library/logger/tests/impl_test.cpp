// The logger object: line layout, level mask, header and trailer, roll-over, the reload of
// its configuration, the lock and the build hooks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "logger/log_impl.h"
#include "planted.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/paths.h"
#include "small_disk.h"
#include "test_support.h"

namespace {

constexpr int64_t kStartMs = 1700000000000;  // 2023-11-14, a fixed test time

class ImplTest : public LoggerTest {
 protected:
  Log_Cfg_Std Cfg(const std::string& name = "app.log", const char* title = "App") {
    Log_Cfg_Std cfg((dir / name).c_str(), title);
    cfg.level = 0xFFFFFFFF;
    return cfg;
  }
  std::string Body(const std::string& name = "app.log") { return ReadFile(dir / name); }
  // The lines written after the header block.
  std::vector<std::string> LinesAfterHeader(const std::string& name = "app.log") {
    std::vector<std::string> lines = SplitLines(Body(name)), out;
    int rules = 0;
    for (const std::string& line : lines) {
      if (rules >= 2) out.push_back(line);
      if (line == std::string(61, '=')) ++rules;
    }
    return out;
  }
};

TEST_F(ImplTest, LinePrefixFollowsTheStyle) {
  struct Case {
    unsigned style;
    bool wide;
    const char* pattern;
  } cases[] = {
      {255, false,
       R"(\[\d\d/\d\d/\d\d-\d\d:\d\d:\d\d \d{3}\]\[INF\]\[Px[0-9a-f]{4,}\]\[Tx[0-9a-f]{4,}\] abc\n)"},
      {61, false, R"(\[\d\d:\d\d:\d\d \d{3}\]\[INF\]\[Tx[0-9a-f]{4,}\] abc\n)"},
      {256, false, "abc"},
      {256, true, " abc"},
      {0x10, true, " abc\n"},
      {0x14, false, R"(\[INF\] abc\n)"},
  };
  for (const Case& c : cases) {
    std::string name = "style" + std::to_string(c.style) + (c.wide ? "w" : "n") + ".log";
    Log_Cfg_Std cfg = Cfg(name);
    cfg.head = false;
    {
      Log_Impl log;
      ASSERT_EQ(log.open(&cfg), 0);
      if (c.wide)
        log.log_msg_i_w(nullptr, LOG_INF, c.style, u"abc");
      else
        log.log_msg_i(nullptr, LOG_INF, c.style, "abc");
    }
    EXPECT_TRUE(std::regex_match(Body(name), std::regex(c.pattern)))
        << "style " << c.style << ": [" << Body(name) << "]";
  }
}

TEST_F(ImplTest, WideTextIsWrittenAsUtf8AndNoSecondNewline) {
  Log_Cfg_Std cfg = Cfg();
  cfg.style = 0x14;
  cfg.head = false;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  log.log_msg_w(LOG_ERR, u"宽文本\n");
  log.log_msg(LOG_WAN, "narrow\r");
  log.log_msg_i("subject12345", LOG_INF, 0x34, "with subject");
  log.close();
  EXPECT_EQ(Body(), "[ERR] 宽文本\n[WAN] narrow\r[INF][subject1] with subject\n");
}

TEST_F(ImplTest, LevelMaskFiltersLines) {
  Log_Cfg_Std cfg = Cfg();
  cfg.level = 7;
  cfg.style = 0x14;
  cfg.head = false;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  for (unsigned level = 1; level <= 256; level <<= 1) log.log_msg(level, "x");
  log.log_msg(LOG_ERR | LOG_DBG, "shared bit");
  cfg.level = 0;
  log.close();
  // A mixed level is named after the next power of two: 34 gives "PRF".
  EXPECT_EQ(Body(), "[CRT] x\n[ERR] x\n[WAN] x\n[PRF] shared bit\n");
}

TEST_F(ImplTest, OutputZeroAndClosedLoggerWriteNothing) {
  Log_Cfg_Std cfg = Cfg();
  cfg.output = 0;
  Log_Impl log;
  log.log_msg(LOG_ERR, "before open");
  ASSERT_EQ(log.open(&cfg), 0);
  log.log_msg(LOG_ERR, "off");
  EXPECT_FALSE(platform_file_exists(dir / "app.log"));
}

TEST_F(ImplTest, ExcludeFilterAppliesToNarrowLinesOnly) {
  Log_Cfg_Std cfg = Cfg();
  cfg.style = 256;
  cfg.exclude = {"noise"};
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  log.log_msg(LOG_ERR, "a noise line|");
  log.log_msg(LOG_ERR, "kept|");
  log.log_msg_w(LOG_ERR, u"wide noise|");
  log.close();
  EXPECT_EQ(Body(), "kept| wide noise|");
}

TEST_F(ImplTest, LevelNames) {
  struct Case {
    unsigned level;
    const char* name;
  } cases[] = {{0, "CRT"},     {1, "CRT"},     {2, "ERR"},          {3, "WAN"},   {6, "INF"},
               {16, "VBS"},    {32, "DBG"},    {64, "PRF"},         {128, "TRC"}, {0x100, "SPK"},
               {0x101, "UNK"}, {0x300, "UNK"}, {0x80000001u, "UNK"}};
  for (const Case& c : cases) EXPECT_STREQ(log_level_name(c.level), c.name) << c.level;
}

TEST_F(ImplTest, HeaderOnCreateTrailerOnClose) {
  platform::SetTestClock(5000000, kStartMs);
  Log_Cfg_Std cfg = Cfg("head.log", "My App");
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  EXPECT_STREQ(log.current_lock()->name(), "Kelm_Logger_Mutex_My_App");
  log.log_msg(LOG_ERR, "middle");
  log.close();
  std::vector<std::string> lines = SplitLines(Body("head.log"));
  ASSERT_EQ(lines.size(), 12u);
  std::string rule(61, '=');
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], "\tVantrel log file");
  EXPECT_EQ(lines[2], "\tSubject:\tMy App");
  EXPECT_TRUE(
      std::regex_match(lines[3], std::regex("\tCreated-Time:\t23/11/1\\d-\\d\\d:\\d\\d:20 000")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("\tApplication:\t/.*logger_impl_test")))
      << lines[4];
  EXPECT_TRUE(
      std::regex_match(lines[5], std::regex("\tPID: " + pid + " \\(0x[0-9a-f]{4,}\\) Version: ")))
      << lines[5];
  EXPECT_EQ(lines[6], rule);
  EXPECT_NE(lines[7].find("[ERR]"), std::string::npos);
  EXPECT_EQ(lines[8], rule);
  EXPECT_TRUE(std::regex_match(lines[9], std::regex("\tMy App End-Time: .* 000"))) << lines[9];
  EXPECT_TRUE(std::regex_match(lines[10], std::regex("\tPID: " + pid + " \\(0x[0-9a-f]{4,}\\)")));
  EXPECT_EQ(lines[11], rule);
}

TEST_F(ImplTest, NoHeaderWithStyleNoneOrHeadOff) {
  for (int variant = 0; variant < 2; ++variant) {
    std::string name = "nohead" + std::to_string(variant) + ".log";
    Log_Cfg_Std cfg = Cfg(name);
    if (variant == 0)
      cfg.style = 256;
    else
      cfg.head = false;
    Log_Impl log;
    ASSERT_EQ(log.open(&cfg), 0);
    log.log_msg_i(nullptr, LOG_ERR, 256, "only");
    log.close();
    EXPECT_EQ(Body(name), "only");
  }
}

TEST_F(ImplTest, ClockAdvancesOnTheTickCounter) {
  platform::SetTestClock(1000000, kStartMs);
  Log_Cfg_Std cfg = Cfg();
  cfg.style = 0x12;
  cfg.head = false;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  log.log_msg(LOG_ERR, "a");
  platform::AdvanceTestClock(1234);
  log.log_msg(LOG_ERR, "b");
  log.close();
  time_t second = kStartMs / 1000 + 1;
  struct tm parts;
  localtime_r(&second, &parts);
  char expected[64];
  strftime(expected, sizeof expected, "[%y/%m/%d-%H:%M:%S 234] b", &parts);
  EXPECT_EQ(SplitLines(Body())[1], expected);
}

TEST_F(ImplTest, OpenModes) {
  WriteFile(dir / "m0.log", "unfinished");
  WriteFile(dir / "m4.log", "unfinished");
  WriteFile(dir / "m2.log", "old content\n");
  for (int mode : {0, 4, 2}) {
    std::string name = "m" + std::to_string(mode) + ".log";
    Log_Cfg_Std cfg = Cfg(name);
    cfg.mode = mode;
    cfg.style = 256;
    Log_Impl log;
    ASSERT_EQ(log.open(&cfg), 0);
    log.log_msg(LOG_ERR, "new");
  }
  EXPECT_EQ(Body("m0.log"), "unfinished\nnew");
  EXPECT_EQ(Body("m4.log"), "unfinishednew");
  EXPECT_EQ(Body("m2.log"), "new");
}

TEST_F(ImplTest, UnopenableFileIsReportedAndLaterLinesAreHarmless) {
  WriteFile(dir / "blocker", "");
  Log_Cfg_Std cfg = Cfg("blocker/sub/app.log");
  Log_Impl log;
  EXPECT_NE(log.open(&cfg), 0);
  log.log_msg(LOG_ERR, "goes nowhere");
  log.log_separator('-');
  log.close();
}

TEST_F(ImplTest, MessageBoxOutputUsesTheErrorIconForErrors) {
  platform::ClearMessageBoxHistory();
  Log_Cfg_Std cfg = Cfg("box.log", "Box Title");
  cfg.output = 8;
  cfg.style = 256;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  log.log_msg(LOG_ERR, "bad");
  log.log_msg(LOG_WAN, "so-so");
  log.log_msg_w(LOG_INF, u"wide");
  auto boxes = platform::MessageBoxHistory();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "bad");
  EXPECT_EQ(boxes[0].caption, "Box Title");
  EXPECT_TRUE(boxes[0].type & platform::MB_ICONERROR);
  EXPECT_EQ(boxes[1].type & 0xF0, platform::MB_ICONINFORMATION);
  EXPECT_EQ(boxes[2].caption, "Logger");
  EXPECT_EQ(boxes[2].text, " wide");
}

TEST_F(ImplTest, ConsoleOutputFollowsTheConsoleLevel) {
  Log_Cfg_Std cfg = Cfg();
  cfg.output = 2;
  cfg.style = 0x10;
  cfg.console_level = LOG_ERR;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  testing::internal::CaptureStdout();
  log.log_msg(LOG_ERR, "to console");
  log.log_msg(LOG_WAN, "not to console");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to console\n");
}

// ---- roll-over ----------------------------------------------------------------------------

class RollTest : public ImplTest {
 protected:
  // Lines of 1,000 bytes each, numbered.
  void WriteLines(Log_Impl& log, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      char head[32];
      snprintf(head, sizeof head, "line %06d ", i);
      std::string text = head + std::string(1000 - 13, 'x');
      log.log_msg(LOG_ERR, text.c_str());
    }
  }
  std::vector<std::string> Rolled() {
    std::vector<std::string> out;
    for (const std::string& name : ListFolder(dir.path()))
      if (name.rfind("app_", 0) == 0) out.push_back(name);
    return out;
  }
  // Every numbered line in the file and its rolled copies.
  std::vector<int> Numbers() {
    std::vector<int> numbers;
    for (const std::string& name : ListFolder(dir.path())) {
      if (name.rfind("app", 0) != 0) continue;
      for (const std::string& line : SplitLines(Body(name))) {
        size_t at = line.find("line ");
        if (at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + 5, 6)));
      }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
};

TEST_F(RollTest, RollsBeforeTheLineThatWouldPassMaxsize) {
  platform::SetTestClock(1000000, kStartMs);
  Log_Cfg_Std cfg = Cfg();
  cfg.maxsize = 81920;
  cfg.style = 0x10;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  WriteLines(log, 0, 81);  // header + 81,000 bytes: the next line would pass 81,920
  EXPECT_TRUE(Rolled().empty());
  EXPECT_LE(Body().size(), 81920u);
  WriteLines(log, 81, 1);
  ASSERT_EQ(Rolled().size(), 1u);
  std::string copy = Body(Rolled()[0]);
  EXPECT_LE(copy.size(), 81920u + 300);  // plus the trailer
  EXPECT_NE(copy.find("line 000080"), std::string::npos);
  EXPECT_NE(copy.find("\tApp Continue-Time: "), std::string::npos);
  std::string now = Body();
  // The file restarts with a header.
  EXPECT_EQ(
      now.rfind(std::string(61, '=') + "\n\tVantrel log file\n\tSubject:\tApp\n\tContinued-Time:\t",
                0),
      0u);
  EXPECT_NE(now.find("line 000081"), std::string::npos);
  EXPECT_TRUE(
      std::regex_match(Rolled()[0], std::regex(R"(app_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
}

TEST_F(RollTest, KeepsMaxcountCopiesDeletingTheOldest) {
  platform::SetTestClock(1000000, kStartMs);
  Log_Cfg_Std cfg = Cfg();
  cfg.maxsize = 81920;
  cfg.maxcount = 3;
  cfg.style = 0x10;
  WriteFile(dir / "app_other.log", "another log that only looks alike\n");
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  for (int roll = 0; roll < 6; ++roll) {
    WriteLines(log, roll * 80, 80);
    if (roll % 2) platform::AdvanceTestClock(1000);  // some copies share a second
  }
  log.close();
  std::vector<std::string> rolled = Rolled();
  rolled.erase(std::remove(rolled.begin(), rolled.end(), "app_other.log"), rolled.end());
  EXPECT_EQ(rolled.size(), 3u);
  EXPECT_TRUE(platform_file_exists(dir / "app_other.log"));
  // The newest lines survive: nothing after the oldest kept copy is missing.
  std::vector<int> numbers = Numbers();
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 479);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_GT(numbers.front(), 0);  // the oldest copies went
}

// Copies deleted by the clean-up free their names; copies made later must not take a freed
// name that sorts before older copies, or the clean-up deletes the newest.
TEST_F(RollTest, KeepsTheNewestCopiesWhenManyRollOversShareASecond) {
  struct Case {
    const char* name;
    int set_back_after;  // roll-overs after which the clock is set back an hour; 0: never
  } cases[] = {
      {"eight copies within one second", 0},
      {"clock set back behind the newest copy", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : ListFolder(dir.path()))
      if (name.rfind("app", 0) == 0) std::remove((dir / name).c_str());
    platform::SetTestClock(1000000, kStartMs);
    Log_Cfg_Std cfg = Cfg();
    cfg.maxsize = 81920;
    cfg.maxcount = 3;
    cfg.style = 0x10;
    Log_Impl log;
    ASSERT_EQ(log.open(&cfg), 0);
    // 81 lines fill a file: 720 lines make eight copies.
    for (int roll = 0; roll < 9; ++roll) {
      if (c.set_back_after && roll == c.set_back_after)
        platform::SetTestClock(1000000 + 1, kStartMs - 3600 * 1000);
      WriteLines(log, roll * 80, 80);
    }
    log.close();
    EXPECT_EQ(Rolled().size(), 3u);
    // What is left is the newest lines, with no gap: the file and the three newest copies.
    std::vector<int> numbers = Numbers();
    ASSERT_GE(numbers.size(), 3u * 81);
    EXPECT_EQ(numbers.back(), 719);
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
  }
}

// Another program empties the log (as log rotation by copying and truncating does): the
// writers' own record of the file's length must not roll the nearly empty file over.
TEST_F(RollTest, FileEmptiedByAnotherProgramIsNotRolledEarly) {
  Log_Cfg_Std cfg = Cfg();
  cfg.maxsize = 200000;
  cfg.style = 0x10;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  WriteLines(log, 0, 150);
  ASSERT_EQ(::truncate((dir / "app.log").c_str(), 0), 0);
  WriteLines(log, 150, 150);
  log.close();
  EXPECT_TRUE(Rolled().empty());
  EXPECT_EQ(Numbers().size(), 150u);
}

TEST_F(RollTest, OverwriteModeEmptiesInPlace) {
  Log_Cfg_Std cfg = Cfg();
  cfg.maxsize = 81920;
  cfg.overwrite = true;
  cfg.style = 0x10;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  WriteLines(log, 0, 200);
  log.close();
  EXPECT_TRUE(Rolled().empty());
  EXPECT_LE(Body().size(), 81920u);
  EXPECT_NE(Body().find("line 000199"), std::string::npos);
}

TEST_F(RollTest, FailedCopyKeepsTheFile) {
  platform::SetTestClock(1000000, kStartMs);
  Log_Cfg_Std cfg = Cfg();
  cfg.maxsize = 81920;
  cfg.style = 0x10;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  // A folder where the dated copy would go makes the copy fail.
  ASSERT_EQ(make_dirs(dir / ("app_" + log.time_text(true, false) + ".log")), 0);
  WriteLines(log, 0, 100);
  log.close();
  EXPECT_GT(Body().size(), 81920u);
  std::vector<int> numbers = Numbers();
  EXPECT_EQ(numbers.size(), 100u);
  std::string body = Body();
  EXPECT_EQ(body.find("Continued-Time"), std::string::npos);
}

// What the logger writes (the log, and a roll-over's copy) against a name planted with a
// link, a link to nothing, a hard link or a FIFO: the planted thing and what it leads to stay
// as they were, nothing waits, and a copy that cannot be made keeps the log whole.
TEST_F(RollTest, PlantedNamesAreNeitherFollowedNorWaitedOn) {
  const std::string victim = dir / "victim.txt", nowhere = dir / "nowhere.txt";
  using vtest::KindOf;
  for (vtest::Planted planted : vtest::kEveryPlanted) {
    SCOPED_TRACE(vtest::PlantedName(planted));
    // At the log: no file, and later lines are harmless.
    {
      const std::string log_path = dir / "app.log";
      WriteFile(victim, "victim");
      ASSERT_TRUE(vtest::Plant(log_path, planted, victim, nowhere));
      const mode_t before = KindOf(log_path);
      Log_Cfg_Std cfg = Cfg();
      Log_Impl log;
      EXPECT_NE(log.open(&cfg), 0);
      log.log_msg(LOG_ERR, "goes nowhere");
      log.close();
      EXPECT_EQ(KindOf(log_path), before);
      EXPECT_EQ(ReadFile(victim), "victim");
      EXPECT_FALSE(platform_file_exists(nowhere));
      ::unlink(log_path.c_str());
    }
    // At the copy a roll-over makes (the logger picks a free name; the copy itself must not
    // go through what stands there all the same): refused, the log keeps its lines; a hard
    // link's other name keeps its own content.
    {
      const std::string log_path = dir / "app.log", copy = dir / "copy.log";
      Log_IO_FILE io;
      ASSERT_EQ(io.open(log_path.c_str(), nullptr, 0, 0), 0);
      ASSERT_EQ(io.write_str("line 000001\n"), 12);
      WriteFile(victim, "victim");
      ASSERT_TRUE(vtest::Plant(copy, planted, victim, nowhere));
      const mode_t before = KindOf(copy);
      const int copied = io.backup(copy.c_str());
      io.close();
      EXPECT_EQ(ReadFile(victim), "victim");
      EXPECT_FALSE(platform_file_exists(nowhere));
      if (planted == vtest::Planted::kHardLink) {
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(ReadFile(copy), "line 000001\n");
        EXPECT_EQ(ReadFile(log_path), "");
      } else {
        EXPECT_NE(copied, 0);
        EXPECT_EQ(KindOf(copy), before);
        EXPECT_EQ(ReadFile(log_path), "line 000001\n");
      }
      ::unlink(copy.c_str());
      ::unlink(log_path.c_str());
    }
  }
}

// A roll-over's copy on a full disk: the log stays whole, and nothing is left of the copy.
TEST_F(RollTest, ACopyThatDoesNotFitKeepsTheLog) {
  const std::string small = dir / "small";
  ASSERT_EQ(make_dirs(small), 0);
  const auto report = vtest::OnASmallDisk(small, "128k", [&] {
    platform::SetTestClock(1000000, kStartMs);
    Log_Cfg_Std cfg((small + "/app.log").c_str(), "App");
    cfg.level = 0xFFFFFFFF;
    cfg.maxsize = 81920;
    cfg.style = 0x10;
    Log_Impl log;
    if (log.open(&cfg) != 0) return std::string("no log");
    WriteLines(log, 0, 90);
    log.close();
    std::string result = ListFolder(small).size() == 1 ? "one file" : "more files";
    const std::string body = ReadFile(small + "/app.log");
    for (int i : {0, 80, 89}) {
      char line[16];
      snprintf(line, sizeof line, "line %06d", i);
      if (body.find(line) == std::string::npos) result += std::string(", lost ") + line;
    }
    return result;
  });
  if (!report) GTEST_SKIP() << "no file system of our own (not root)";
  EXPECT_EQ(*report, "one file");
}

// ---- configuration reload -------------------------------------------------------------------

TEST_F(ImplTest, ReloadsChangedConfigurationAfterElevenSeconds) {
  platform::SetTestClock(1000000, kStartMs);
  std::string ini = dir / "app.cfg";
  WriteFile(ini, "[logger]\nlevel=7\nstyle=256\n");
  Log_Cfg_Std cfg = Cfg();
  log_cfg_load(cfg, ini.c_str());
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  log.log_msg(LOG_INF, "1-off|");
  log.log_msg(LOG_ERR, "2-on|");

  WriteFile(ini, "[logger]\nlevel=15\nstyle=256\n");
  struct timespec times[2] = {{kStartMs / 1000 + 50, 0}, {kStartMs / 1000 + 50, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), times, 0), 0);  // a surely different time
  platform::AdvanceTestClock(10000);
  log.log_msg(LOG_INF, "3-not yet|");
  platform::AdvanceTestClock(1000);
  log.log_msg(LOG_INF, "4-reloaded|");
  EXPECT_EQ(log.cfg().console_level, 15u);
  log.close();
  EXPECT_EQ(Body(), "2-on|4-reloaded|");
}

// ---- two processes --------------------------------------------------------------------------

// A line of the two writers below: "P<0|1> <number> <a or b, any count> END". Read by hand:
// std::regex recurses per character and overflows the stack on the 20 KB lines.
struct WriterLine {
  int process = 0;
  int number = 0;
  std::string filler;
};

bool ParseWriterLine(const std::string& line, WriterLine* out) {
  const std::string kEnd = " END";
  if (line.size() < 3 + kEnd.size() || line[0] != 'P' || (line[1] != '0' && line[1] != '1') ||
      line[2] != ' ' || line.compare(line.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
    return false;
  size_t digits_end = 3;
  while (digits_end < line.size() && std::isdigit(static_cast<unsigned char>(line[digits_end])))
    ++digits_end;
  if (digits_end == 3 || digits_end > 3 + 9 || line[digits_end] != ' ') return false;
  size_t filler_start = digits_end + 1;
  size_t filler_end = line.size() - kEnd.size();
  if (filler_end < filler_start) return false;  // the space after the number is that of " END"
  std::string filler = line.substr(filler_start, filler_end - filler_start);
  if (filler.find_first_not_of("ab") != std::string::npos) return false;
  out->process = line[1] - '0';
  out->number = std::stoi(line.substr(3, digits_end - 3));
  out->filler = std::move(filler);
  return true;
}

TEST_F(RollTest, TwoProcessesWriteWholeLinesAcrossRollOvers) {
  const int kLines = 1500;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      Log_Cfg_Std cfg = Cfg("app.log", "Two Writers");
      cfg.maxsize = 200000;
      cfg.maxcount = 1000;
      cfg.style = 0x10;
      Log_Impl log;
      if (log.open(&cfg) != 0) _exit(3);
      for (int i = 0; i < kLines; ++i) {
        // Lines of very different lengths, up to 20 KB, so torn writes would show.
        std::string text = "P" + std::to_string(p) + " " + std::to_string(i) + " " +
                           std::string((i * 37) % (i % 50 == 0 ? 20000 : 300), 'a' + p) + " END";
        log.log_msg(LOG_ERR, text.c_str());
      }
      log.close();
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<int> seen[2];
  for (const std::string& name : ListFolder(dir.path())) {
    if (name.rfind("app", 0) != 0) continue;
    for (const std::string& line : SplitLines(Body(name))) {
      if (line.empty() || line[0] == '=' || line[0] == '\t') continue;
      WriterLine parsed;
      ASSERT_TRUE(ParseWriterLine(line, &parsed)) << name << ": " << line.substr(0, 80);
      EXPECT_EQ(parsed.filler.find(parsed.process == 0 ? 'b' : 'a'), std::string::npos);
      seen[parsed.process].push_back(parsed.number);
    }
  }
  EXPECT_GT(Rolled().size(), 1u);
  for (auto& numbers : seen) {
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(numbers[i], i);
  }
}

// Signals between the test and its child processes: a child signals with a byte; the test
// opens a gate by closing its end, which every process waiting at the gate sees as the end
// of the pipe (each child closes its own copy of that end first).
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fd_), 0); }
  ~Pipe() {
    Open();
    if (fd_[0] >= 0) close(fd_[0]);
  }
  void Signal() { EXPECT_EQ(write(fd_[1], "x", 1), 1); }
  // `signals` bytes; false when every writer is gone first.
  bool Await(int signals = 1) {
    Open();
    for (int got = 0; got < signals;) {
      char c;
      ssize_t n = read(fd_[0], &c, 1);
      if (n == 0) return false;
      if (n > 0) ++got;
    }
    return true;
  }
  void Open() {
    if (fd_[1] >= 0) close(fd_[1]);
    fd_[1] = -1;
  }
  void WaitOpen() {
    Open();
    char c;
    while (read(fd_[0], &c, 1) != 0) {
    }
  }

 private:
  int fd_[2] = {-1, -1};
};

// Waits up to a minute for a child; true when it exited with 0. A child still running then
// is killed, so a lock that is never freed fails the test instead of hanging it.
bool ExitedWell(pid_t child) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

TEST_F(RollTest, FourProcessesKeepEveryRolledFileWithinMaxsize) {
  const int kWriters = 4, kLines = 700;
  const uint32_t kMaxsize = 40000;
  Pipe opened, go, written, finish;
  std::vector<pid_t> children;
  for (int p = 0; p < kWriters; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Log_Cfg_Std cfg = Cfg("app.log", "Four Writers");
      cfg.maxsize = kMaxsize;
      cfg.maxcount = 100000;
      cfg.style = 0x10;
      Log_Impl log;
      if (log.open(&cfg) != 0) _exit(3);
      // Every header goes in before the first line and every trailer after the last, so
      // each rolled file holds lines only between its header and its "Continue" trailer.
      opened.Signal();
      go.WaitOpen();
      for (int i = 0; i < kLines; ++i) {
        std::string text = "P" + std::to_string(p) + " " + std::to_string(i) + " " +
                           std::string((i * 131 + p * 17) % 3000, 'a' + p) + " END";
        log.log_msg(LOG_ERR, text.c_str());
      }
      written.Signal();
      finish.WaitOpen();
      log.close();
      _exit(0);
    }
    children.push_back(child);
  }
  ASSERT_TRUE(opened.Await(kWriters));
  go.Open();
  ASSERT_TRUE(written.Await(kWriters));
  finish.Open();
  for (pid_t child : children) ASSERT_TRUE(ExitedWell(child));

  const std::string trailer = std::string(61, '=') + "\n\tFour Writers Continue-Time: ";
  std::regex whole(R"(P([0-3]) (\d+) ([a-d]*) END)");
  std::vector<int> seen[kWriters];
  std::vector<std::string> rolled = Rolled();
  EXPECT_GT(rolled.size(), 20u);
  for (const std::string& name : ListFolder(dir.path())) {
    if (name.rfind("app", 0) != 0) continue;
    std::string body = Body(name);
    if (name != "app.log") {
      // A line that would pass maxsize rolls the file first; only the trailer follows.
      size_t at = body.rfind(trailer);
      ASSERT_NE(at, std::string::npos) << name;
      EXPECT_LE(at, kMaxsize) << name;
    }
    for (const std::string& line : SplitLines(body)) {
      if (line.empty() || line[0] == '=' || line[0] == '\t') continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << name << ": " << line.substr(0, 80);
      int p = std::stoi(m[1]);
      EXPECT_EQ(m[3].str().find_first_not_of(static_cast<char>('a' + p)), std::string::npos);
      seen[p].push_back(std::stoi(m[2]));
    }
  }
  for (auto& numbers : seen) {
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(numbers[i], i);
  }
}

// A writer killed while it holds the lock (in the middle of a line), or while it holds the
// room reserved for its line, must not stop the others: the one waiting gets the lock, a
// cut line is ended before the next, and a later roll-over, which waits for every line on
// its way, goes on. The killed writer stays unreaped meanwhile.
TEST_F(ImplTest, WriterKilledHoldingTheLockOrItsRoomFreesItForTheOthers) {
  struct Case {
    const char* name;
    bool in_write;  // killed after reserving its line's room, before writing it
  } cases[] = {{"holding the lock", false}, {"holding the room of its line", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : ListFolder(dir.path()))
      if (name.rfind("app", 0) == 0) std::remove((dir / name).c_str());
    auto open_log = [this](Log_Impl& log, uint32_t maxsize) {
      Log_Cfg_Std cfg = Cfg("app.log", "Crash Test");
      cfg.style = 0x10;
      cfg.maxsize = maxsize;
      cfg.maxcount = 100;
      return log.open(&cfg);
    };
    Pipe waiter_ready, waiter_go, holding;
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      Log_Impl log;
      if (open_log(log, 1000000) != 0) _exit(3);
      waiter_ready.Signal();
      waiter_go.WaitOpen();
      log.log_msg(LOG_ERR, "the waiter's line");
      log.close();
      _exit(0);
    }
    ASSERT_TRUE(waiter_ready.Await());

    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      waiter_go.Open();  // the gate is the test's alone
      Log_Impl log;
      if (open_log(log, 1000000) != 0) _exit(3);
      log.log_msg(LOG_ERR, "the holder's first line");
      if (log.lock(-1) != 0) _exit(4);
      if (c.in_write) {
        Log_File_Track* track = log.current_lock()->file_track();
        if (!track || log_begin_write(track) < 0) _exit(5);
        track->size += 100;
        log.unlock();
      } else {
        log.io()->write("half a li", 9);
      }
      holding.Signal();
      for (;;) pause();
    }
    ASSERT_TRUE(holding.Await());
    waiter_go.Open();  // the waiter now blocks on the held lock
    usleep(100000);
    kill(holder, SIGKILL);
    EXPECT_TRUE(ExitedWell(waiter));

    pid_t later = fork();
    ASSERT_GE(later, 0);
    if (later == 0) {
      Log_Impl log;
      if (open_log(log, 100) != 0) _exit(3);  // every line rolls the file over
      if (log.lock(60000) != 0) _exit(4);
      log.log_msg(LOG_ERR, "a later line");
      _exit(log.unlock() == 0 ? 0 : 5);
    }
    EXPECT_TRUE(ExitedWell(later));
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);

    std::vector<std::string> lines;
    for (const std::string& name : ListFolder(dir.path()))
      if (name.rfind("app", 0) == 0)
        for (const std::string& line : SplitLines(Body(name)))
          if (!line.empty() && line[0] != '=' && line[0] != '\t') lines.push_back(line);
    std::vector<std::string> expected = {"the holder's first line", "the waiter's line",
                                         "a later line"};
    if (!c.in_write) expected.push_back("half a li");
    for (const std::string& line : expected)
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    EXPECT_EQ(lines.size(), expected.size());
  }
}

// The lock file lives in the runtime folder; a link planted in its place is not followed
// (its target stays untouched) and the logger still writes, with a lock of its own process.
TEST_F(ImplTest, PlantedLinkInPlaceOfTheLockFileIsNotFollowed) {
  std::string runtime = platform::RuntimeDir();
  std::string lock_file;
  {
    Log_Win32_Process_Mutex mutex;
    ASSERT_EQ(mutex.open("Kelm_Logger_Mutex_Linked"), 0);
    for (const std::string& name : ListFolder(runtime))
      if (name.find("Linked") != std::string::npos) lock_file = runtime + "/" + name;
  }
  ASSERT_FALSE(lock_file.empty());
  std::string victim = dir / "victim.txt";
  WriteFile(victim, "keep me");
  ASSERT_EQ(std::remove(lock_file.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), lock_file.c_str()), 0);

  Log_Win32_Process_Mutex mutex;
  EXPECT_NE(mutex.open("Kelm_Logger_Mutex_Linked"), 0);
  EXPECT_NE(mutex.lock(0), 0);
  Log_Cfg_Std cfg = Cfg("app.log", "Linked");
  cfg.style = 256;
  Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  EXPECT_NE(dynamic_cast<Log_Local_Mutex*>(log.current_lock()), nullptr);
  log.log_msg(LOG_ERR, "still logged");
  log.close();
  EXPECT_EQ(Body(), "still logged");
  EXPECT_EQ(ReadFile(victim), "keep me");
}

// ---- a build with its own lock and header ----------------------------------------------------

class Thread_Lock : public Log_Local_Mutex {};

class Own_Log_Impl : public Log_Impl {
 public:
  Log_Mutex* create_lock() override { return new Thread_Lock; }
  void write_head(bool created) override {
    if (cfg().style == LOG_STYLE_NONE) return;
    write_block(std::string("OWN HEADER ") + (created ? "created" : "continued") + "\n");
  }
};

TEST_F(ImplTest, BuildHooksReplaceLockAndHeader) {
  Log_Cfg_Std cfg = Cfg();
  cfg.style = 0x10;
  Own_Log_Impl log;
  ASSERT_EQ(log.open(&cfg), 0);
  EXPECT_NE(dynamic_cast<Thread_Lock*>(log.current_lock()), nullptr);
  log.log_msg(LOG_ERR, "line");
  EXPECT_EQ(Body(), "OWN HEADER created\nline\n");
}

TEST_F(ImplTest, CallersOutputAndLockAreUsedAsGiven) {
  Log_Local_Mutex lock;
  lock.open("given");
  Log_File_Output out;
  ASSERT_EQ(out.open((dir / "given.log").c_str(), &lock, 0, 0), 0);
  Log_Cfg_Std cfg = Cfg("unused.log");
  cfg.style = 256;
  {
    Log_Impl log;
    ASSERT_EQ(log.open(&cfg, &out), 0);
    EXPECT_EQ(log.current_lock(), &lock);
    log.log_msg(LOG_ERR, "to the given output");
  }
  EXPECT_GE(out.fd(), 0);  // not closed by the logger
  EXPECT_EQ(Body("given.log"), "to the given output");
  EXPECT_FALSE(platform_file_exists(dir / "unused.log"));
}

}  // namespace
