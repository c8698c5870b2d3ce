// The module log: line form, levels, header and trailer blocks, roll-over and reopening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>

#include "planted.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "test_support.h"
#include "uLogger.h"

using taskverbs::TRqnpLogCfg;
using taskverbs::TRqnpLogger;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs TRqnpLogger on real files and checks what it leaves on disk. The fixture writes an ini that
// points the logger at a file in the test's temporary folder; a test then opens, logs and closes,
// and reads the log's text only after the close. Roll-over tests first fill the file past a small
// size limit and then look at which files exist. The others cover a second writer, configuration
// values, the place of a plain file name, and log names that are already taken by links or a FIFO.
class LoggerTest : public tvtest::TempDirTest {
 protected:
  // An ini with the section "logger_taskverbs" and the given extra keys.
  std::string Ini(const std::string& extra = "") {
    const std::string ini = dir_ / "KelmBook.ini";
    // The extra keys follow the file key and so fall into the same section; each needs its own
    // line end.
    tvtest::WriteFile(ini, "[logger_taskverbs]\nfile=" + log_ + "\n" + extra);
    return ini;
  }
  std::string Log() { return platform::AnsiToUtf8(tvtest::ReadFile(log_)); }
  // Splits at line feeds only, so a carriage return stays on its line: "a\r\nb" gives "a\r" and
  // "b". The pattern in the line form test counts on that.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::string all = Log();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      // A last line without a line feed ends at the end of the text; pos then moves past the size
      // and the loop stops.
      if (nl == std::string::npos) nl = all.size();
      out.push_back(all.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  // dir_ is a base class member and therefore ready when this initialiser runs.
  std::string log_ = dir_ / "tv.log";
};

TEST_F(LoggerTest, LineFormLevelsAndTrim) {
  TRqnpLogger logger;
  ASSERT_TRUE(logger.Open(Ini(), true, "logger_taskverbs", nullptr));
  logger.LogInfo("  hello %s\t ", "world");
  // The ini sets no level, so the default applies (7, as the configuration test shows) and this
  // line must not reach the file.
  logger.LogVerbose("not with the default mask");
  logger.LogError("broken: %d", 42);
  logger.LogInfo("中文 text");
  logger.Close();

  const std::regex line(
      R"(\[\d\d/\d\d/\d\d-\d\d:\d\d:\d\d \d{3}\]\[(INF|ERR|WAN|VBS|PRF|DBG)\]\[Px[0-9A-F]{4,}\]\[Tx[0-9A-F]{4,}\] (.*)\r)");
  std::vector<std::string> texts;
  for (const std::string& l : Lines()) {
    std::smatch m;
    // Header and trailer lines do not fit the whole pattern and drop out here, which leaves just
    // the logged lines as "level|text".
    if (std::regex_match(l, m, line)) texts.push_back(m[1].str() + "|" + m[2].str());
  }
  EXPECT_THAT(texts, ::testing::ElementsAre("INF|hello world", "ERR|broken: 42", "INF|中文 text"));
  // The file is in the ANSI code page.
  EXPECT_THAT(tvtest::ReadFile(log_), HasSubstr(platform::Utf8ToAnsi("中文 text")));
}

TEST_F(LoggerTest, HeaderTrailerAndReopen) {
  TRqnpLogger logger;
  ASSERT_TRUE(logger.Open(Ini("title=Book Run\n"), true, "logger_taskverbs", nullptr));
  logger.LogInfo("first");
  logger.Close();
  // The same object opens the same file again; it has to append a new header and keep the first
  // run's lines.
  ASSERT_TRUE(logger.Open(Ini("title=Book Run\n"), true, "logger_taskverbs", nullptr));
  logger.LogInfo("second");
  logger.Close();

  const std::string rule(61, '=');
  const std::string log = Log();
  EXPECT_THAT(
      log, StartsWith(rule + "\r\n\tVantrel log file\r\n\tSubject : Book Run\r\n\tCreated-Time: "));
  EXPECT_THAT(log, HasSubstr("\tApplication: " + platform::ExePath() + "\r\n"));
  EXPECT_THAT(log, HasSubstr("App ver: , Module ver: \r\n" + rule + "\r\n"));
  // The reopened file gets an empty line, then a "Continued" header.
  EXPECT_THAT(log,
              HasSubstr(rule + "\r\n\r\n" + rule +
                        "\r\n\tVantrel log file\r\n\tSubject : Book Run\r\n\tContinued-Time: "));
  EXPECT_THAT(log, HasSubstr("\tBook Run End-Time: "));
  EXPECT_LT(log.find("first"), log.find("Continued-Time"));
  EXPECT_LT(log.find("Continued-Time"), log.find("second"));
}

TEST_F(LoggerTest, RollsOverIntoDatedFileAndContinues) {
  TRqnpLogger logger;
  ASSERT_TRUE(logger.Open(Ini("maxsize=1000\n"), true, "logger_taskverbs", nullptr));
  // Ends one above the last number written, so the last filler line in the old file carries n - 1.
  int n = 0;
  while (std::filesystem::file_size(log_) <= 1000) logger.LogInfo("filler line %d", n++);
  // The file on disk is already over 1000 bytes, so this line is the one that must trigger the
  // roll-over and land in the new file.
  logger.LogInfo("the line after the limit");
  logger.Close();

  // The live tv.log does not fit the pattern, so one match means exactly one roll-over.
  std::vector<std::string> rolled;
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (std::regex_match(e.path().filename().string(), std::regex(R"(tv_\d{6}_\d{9}\.log)")))
      rolled.push_back(e.path().string());
  ASSERT_EQ(rolled.size(), 1u);
  const std::string old = platform::AnsiToUtf8(tvtest::ReadFile(rolled[0]));
  EXPECT_THAT(old, HasSubstr("filler line " + std::to_string(n - 1)));
  // The old file closes with "Continue-Time" and the new one opens with "Continued-Time"; neither
  // text contains the other, so the two checks cannot be confused.
  EXPECT_THAT(old, HasSubstr(" Continue-Time: "));
  EXPECT_THAT(old, ::testing::Not(HasSubstr("the line after the limit")));
  const std::string fresh = Log();
  EXPECT_THAT(fresh, StartsWith(std::string(61, '=') + "\r\n\tVantrel log file\r\n"));
  EXPECT_THAT(fresh, HasSubstr("\tContinued-Time: "));
  EXPECT_THAT(fresh, HasSubstr("the line after the limit"));
}

TEST_F(LoggerTest, OverwriteDropsTheFullFile) {
  TRqnpLogger logger;
  // With overwrite on, the full file is replaced and not renamed, so a single .log file remains
  // and the filler is gone.
  ASSERT_TRUE(logger.Open(Ini("maxsize=600\noverwrite=1\n"), true, "logger_taskverbs", nullptr));
  while (std::filesystem::file_size(log_) <= 600) logger.LogInfo("filler");
  logger.LogInfo("fresh");
  logger.Close();
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().extension() == ".log") ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_THAT(Log(), HasSubstr("fresh"));
  EXPECT_THAT(Log(), ::testing::Not(HasSubstr("filler")));
}

TEST_F(LoggerTest, ASecondWriterGetsNoFileAndTheMutexIsNamedAfterTheModule) {
  TRqnpLogger first, second;
  ASSERT_TRUE(first.Open(Ini(), true, "logger_taskverbs", nullptr));
  EXPECT_FALSE(second.Open(Ini(), true, "logger_taskverbs", nullptr));
  EXPECT_TRUE(platform::OpenMutex("RQNP_Logger_Mutex::" + platform::BaseName(platform::ExePath())));
  // Logging after a failed Open must do no harm and must not write into the file that the first
  // logger holds.
  second.LogInfo("from the second");
  first.Close();
  EXPECT_THAT(Log(), ::testing::Not(HasSubstr("from the second")));
}

TEST_F(LoggerTest, ConfigurationDefaultsAndKeys) {
  TRqnpLogCfg cfg;
  // A failed Open still leaves every getter usable, with the defaults checked below.
  EXPECT_FALSE(cfg.Open(dir_ / "missing.ini", "x"));
  EXPECT_EQ(cfg.LogFile(), "rqnp.log");
  EXPECT_EQ(cfg.Title(), "RQN Platform Running Information");
  EXPECT_EQ(cfg.MaxSize(), 10000000u);
  EXPECT_EQ(cfg.Level(), 7);
  EXPECT_EQ(cfg.Output(), 1);

  // Flags are read as zero or not, so flush=2 counts as on, while level and output come back as
  // the numbers written.
  tvtest::WriteFile(dir_ / "a.ini", "[logger]\nflush=2\noverwrite=0\nlevel=63\noutput=5\n");
  ASSERT_TRUE(cfg.Open(dir_ / "a.ini", ""));  // empty section: "logger"
  EXPECT_TRUE(cfg.FlushAll());
  EXPECT_FALSE(cfg.OverWrite());
  EXPECT_EQ(cfg.Level(), 63);
  EXPECT_EQ(cfg.Output(), 5);
  EXPECT_EQ(cfg.CfgFile(), dir_ / "a.ini");
}

TEST_F(LoggerTest, LogFileNameWithoutFolderGoesBesideTheModule) {
  // Log-file mode with a plain name: the module's folder (the program's, for no module).
  TRqnpLogger logger;
  // This file lands in the program's folder, which other runs may share, so the process id keeps
  // the names apart.
  const std::string name = "tvlog_" + std::to_string(getpid()) + ".log";
  ASSERT_TRUE(logger.Open(name, false, "", nullptr));
  logger.LogInfo("beside the program");
  logger.Close();
  const std::string path = platform::JoinPath(platform::ExeDir(), name);
  EXPECT_THAT(tvtest::ReadFile(path), HasSubstr("beside the program"));
  // The file lies outside the temporary folder, so the test removes it itself.
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// The log's name planted with a link, a link to nothing, a hard link or a FIFO: the logger
// gets no file, at once, and what the name leads to stays as it was.
TEST_F(LoggerTest, APlantedLogNameIsRefusedAtOnceAndLeftAsItIs) {
  // nowhere is never created by the test; it is the target of the link to nothing and must still
  // be absent at the end.
  const std::string victim = dir_ / "victim.txt", nowhere = dir_ / "nowhere.txt";
  for (vtest::Planted planted : vtest::kEveryPlanted) {
    SCOPED_TRACE(vtest::PlantedName(planted));
    tvtest::WriteFile(victim, "victim");
    ASSERT_TRUE(vtest::Plant(log_, planted, victim, nowhere));
    const mode_t kind = vtest::KindOf(log_);
    TRqnpLogger logger;
    // Runs on another thread because opening a FIFO can block until its other end is opened; the
    // timed wait below then reports it.
    auto opened = std::async(std::launch::async, [&] {
      const bool open = logger.Open(Ini(), true, "logger_taskverbs", nullptr);
      // Logs and closes even after the refusal, so the checks below also cover a file touched late
      // by either call.
      logger.LogError("a line");
      logger.Close();
      return open;
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "waiting on the log";
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(vtest::KindOf(log_), kind);
    // Writing or truncating through a link or hard link would show up as changed content here.
    EXPECT_EQ(tvtest::ReadFile(victim), "victim");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
  }
}

}  // namespace
