// The configuration record, its loader and the path routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "logger/log_cfg.h"
#include "logger/log_io.h"
#include "test_support.h"

namespace {

struct LoadCase {
  const char* name;
  std::string ini;                            // body of the [logger] section
  std::function<void(Log_Cfg_Std&)> program;  // what the program set before loading
  std::function<void(const Log_Cfg_Std&)> check;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoaderTest : public LoggerTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoaderTest, ReadsKeysOverTheRecord) {
  const LoadCase& c = GetParam();
  std::string ini = dir / "app.cfg";
  WriteFile(ini, "[other]\nlevel=1\n[logger]\n" + c.ini);
  Log_Cfg_Std cfg("app.log", "App");
  if (c.program) c.program(cfg);
  EXPECT_EQ(log_cfg_load(cfg, ini.c_str()), 0);
  EXPECT_EQ(cfg.cfg_file, ini);
  c.check(cfg);
}

std::string Long(size_t n, char c = 'x') { return std::string(n, c); }

const LoadCase kLoadCases[] = {
    {"Defaults", "", nullptr,
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.file, "app.log");
       EXPECT_EQ(c.title, "App");
       EXPECT_EQ(c.maxsize, 0xA00000u);
       EXPECT_EQ(c.maxcount, 20);
       EXPECT_EQ(c.output, 1u);
       EXPECT_EQ(c.level, 7u);
       EXPECT_EQ(c.style, 255u);
       EXPECT_EQ(c.subjects, 0xFFFFFFFFu);
       EXPECT_FALSE(c.overwrite);
       EXPECT_FALSE(c.flush);
       EXPECT_TRUE(c.head);
       EXPECT_EQ(c.section, "logger");
       EXPECT_EQ(c.locale, ".ACP");
       EXPECT_EQ(c.console_level, 7u);
       EXPECT_EQ(c.charset, 0);
       EXPECT_EQ(c.mode, 0);
       EXPECT_EQ(c.scramble_key, 0);
       EXPECT_NE(c.cfg_mtime, 0);
     }},
    {"OverridesEveryKey",
     "output=3\nsubjects=0x0F\nmaxsize=0x100000\noverwrite=1\nflush=1\nmaxcount=5\nmode=4\n"
     "head=0\nlocale=C\ncharset=2\nlevel=15\nstyle=61\nconsole_level=3\ntitle=New Title\n"
     "file=./x/new.log\ninclude=a;b\nexclude=c\n",
     nullptr,
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.output, 3u);
       EXPECT_EQ(c.subjects, 15u);
       EXPECT_EQ(c.maxsize, 1048576u);
       EXPECT_TRUE(c.overwrite);
       EXPECT_TRUE(c.flush);
       EXPECT_EQ(c.maxcount, 5);
       EXPECT_EQ(c.mode, 4);
       EXPECT_FALSE(c.head);
       EXPECT_EQ(c.locale, "C");
       EXPECT_EQ(c.charset, 2);
       EXPECT_EQ(c.level, 15u);
       EXPECT_EQ(c.style, 61u);
       EXPECT_EQ(c.console_level, 3u);
       EXPECT_EQ(c.title, "New Title");
       EXPECT_EQ(c.file, "./x/new.log");
       EXPECT_EQ(c.include, (std::vector<std::string>{"a", "b"}));
       EXPECT_EQ(c.exclude, (std::vector<std::string>{"c"}));
     }},
    {"OctalMaxsizeIsRaisedToTheFloor", "maxsize=010000\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.maxsize, 81920u); }},
    {"MinusOneMaxsizeMeansNoLimit", "maxsize=-1\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.maxsize, 0xFFFFFFFFu); }},
    {"LevelWordAndConsoleFollows", "level=debug\n", [](Log_Cfg_Std& c) { c.console_level = 1; },
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.level, 63u);
       EXPECT_EQ(c.console_level, 63u);
     }},
    {"LevelWordInCapitals", "level=DETAIL\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.level, 63u); }},
    {"LevelNone", "level=none\n", nullptr, [](const Log_Cfg_Std& c) { EXPECT_EQ(c.level, 0u); }},
    {"LevelZero", "level=0\n", nullptr, [](const Log_Cfg_Std& c) { EXPECT_EQ(c.level, 0u); }},
    {"LevelTwoWordsMatchNothing", "level=info,debug\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.level, 0u); }},
    {"NumericLevelSetsConsoleLevel", "level=15\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.console_level, 15u); }},
    {"WithoutLevelConsoleLevelStays", "style=short\n", [](Log_Cfg_Std& c) { c.console_level = 5; },
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.console_level, 5u);
       EXPECT_EQ(c.style, 61u);
     }},
    {"StyleNumberStands", "style=255\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.style, 255u); }},
    {"StyleNone", "style=none\n", nullptr, [](const Log_Cfg_Std& c) { EXPECT_EQ(c.style, 256u); }},
    {"ConsoleLevelWord", "level=7\nconsole_level=all\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.console_level, 0xFFFFFFFFu); }},
    {"MissingOverwriteAndFlushSwitchOff", "level=7\n",
     [](Log_Cfg_Std& c) {
       c.overwrite = true;
       c.flush = true;
       c.head = false;
     },
     [](const Log_Cfg_Std& c) {
       EXPECT_FALSE(c.overwrite);
       EXPECT_FALSE(c.flush);
       EXPECT_FALSE(c.head);  // head is only changed when present
     }},
    {"CharsetOutOfRangeIsIgnored", "charset=3\n", [](Log_Cfg_Std& c) { c.charset = 1; },
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.charset, 1); }},
    {"NotANumberReadsAsZero", "maxcount=many\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.maxcount, 0); }},
    {"QuotedListEntriesKeepTheirSeparators", "include=foo; 'a,b' ,bar\n", nullptr,
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.include, (std::vector<std::string>{"foo", "'a,b'", "bar"}));
     }},
    {"ListsAppendToTheProgramsEntries", "exclude=y\n", [](Log_Cfg_Std& c) { c.exclude = {"x"}; },
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.exclude, (std::vector<std::string>{"x", "y"}));
     }},
    {"LongValueIsCutAt1023", "title=" + Long(2000) + "\n", nullptr,
     [](const Log_Cfg_Std& c) { EXPECT_EQ(c.title, Long(1023)); }},
    {"LongListEntryIsCutAt400", "include=" + Long(500, 'a') + "," + Long(10, 'b') + "\n", nullptr,
     [](const Log_Cfg_Std& c) {
       EXPECT_EQ(c.include, (std::vector<std::string>{Long(400, 'a'), Long(10, 'b')}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerTest, MissingFileLeavesTheRecordAndCountsAsTimeZero) {
  Log_Cfg_Std cfg("a.log", "A");
  cfg.level = 15;
  cfg.overwrite = true;
  std::string missing = dir / "missing.cfg";
  EXPECT_EQ(log_cfg_load(cfg, missing.c_str()), 0);
  EXPECT_EQ(cfg.level, 15u);
  EXPECT_FALSE(cfg.overwrite);  // an absent key switches it off, also without a file
  EXPECT_EQ(cfg.cfg_mtime, 0);
  EXPECT_FALSE(log_cfg_changed(cfg));
  WriteFile(missing, "[logger]\n");
  EXPECT_TRUE(log_cfg_changed(cfg));
  EXPECT_FALSE(log_cfg_changed(cfg));  // the new time is kept
}

TEST_F(LoggerTest, SectionComesFromTheRecord) {
  std::string ini = dir / "brenmo.cfg";
  WriteFile(ini, "[logger]\nlevel=1\n[log]\nlevel=6\n");
  Log_Cfg_Std cfg("a.log", "A");
  cfg.section = "log";
  log_cfg_load(cfg, ini.c_str());
  EXPECT_EQ(cfg.level, 6u);
}

TEST(LogCfgCopies, AssignTakesTheViewAndKeepsListsAndSource) {
  Log_Cfg_Std from("from.log", "From");
  from.level = 63;
  from.maxcount = 3;
  from.include = {"i"};
  from.cfg_file = "/x.cfg";
  from.scramble_key = 9;
  Log_Cfg_Std to("to.log", "To");
  to.exclude = {"e"};
  to.cfg_file = "/to.cfg";
  to.assign(from);
  EXPECT_EQ(to.file, "from.log");
  EXPECT_EQ(to.level, 63u);
  EXPECT_EQ(to.maxcount, 3);
  EXPECT_EQ(to.cfg_file, "/to.cfg");
  EXPECT_EQ(to.exclude, std::vector<std::string>{"e"});
  EXPECT_TRUE(to.include.empty());
  EXPECT_EQ(to.scramble_key, 0);

  Log_Cfg_Std copy("c.log", "C");
  copy.copy_from(from);
  EXPECT_EQ(copy.cfg_file, "/x.cfg");
  EXPECT_EQ(copy.include, std::vector<std::string>{"i"});
  EXPECT_EQ(copy.scramble_key, 9);
}

TEST(LogCfgCopies, OlderBuildsModeConstructor) {
  Log_Cfg_Std raw("q.log", "Q", 3);
  EXPECT_EQ(raw.style, 256u);
  EXPECT_EQ(raw.mode, 3);
  Log_Cfg_Std text("q.log", "Q", 0);
  EXPECT_EQ(text.style, 255u);
}

TEST(LogWords, LookupIsWholeTextIgnoringCase) {
  struct Case {
    const Log_Word* table;
    const char* text;
    int result;
    uint32_t value;
  } cases[] = {
      {log_level_words, "Debug", 0, 63},       {log_level_words, "warning", 0, 7},
      {log_level_words, "MEDIUM", 0, 15},      {log_level_words, "full", 0, 0xFFFFFFFFu},
      {log_level_words, "info,debug", -1, 99}, {log_level_words, "deb", -1, 99},
      {log_style_words, "simple", 0, 61},      {log_style_words, "normal", 0, 126},
      {log_style_words, "none", 0, 256},       {log_style_words, "255", -1, 99},
  };
  for (const Case& c : cases) {
    uint32_t value = 99;
    EXPECT_EQ(log_word_value(c.table, &value, c.text), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(LogFilter, ExcludeThenInclude) {
  std::vector<std::string> none, noise = {"noise"}, keep = {"keep", "SUBJ"};
  EXPECT_FALSE(log_filter(none, noise, "some noise here", nullptr));
  EXPECT_TRUE(log_filter(none, noise, "quiet line", nullptr));
  EXPECT_FALSE(log_filter(none, noise, "x", "noise"));  // subject equal to an entry
  EXPECT_TRUE(log_filter(keep, noise, "we keep it", nullptr));
  EXPECT_TRUE(log_filter(keep, noise, "other", "SUBJ"));
  EXPECT_FALSE(log_filter(keep, noise, "other", "SUB"));
  EXPECT_FALSE(log_filter(keep, noise, "keep the noise", nullptr));  // exclude wins
  EXPECT_FALSE(log_filter(keep, none, "KEEP", nullptr));             // case-sensitive
}

TEST(LogText, TrimAndLower) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim("\x01\x02"), "");
  EXPECT_EQ(to_lower("AbC-Ä"), "abc-Ä");
}

// ---- paths --------------------------------------------------------------------------------

TEST(LogPaths, NormalizeSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\app\\\\log//x/\\a.log", "C:/app/log/x/a.log"},
      {"\\\\server\\share\\\\dir\\a.log", "\\\\server/share/dir/a.log"},
      {"//a//b", "/a/b"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    EXPECT_EQ(normalize_slashes(path), std::string(c.out).size()) << c.in;
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST(LogPaths, JoinPath) {
  struct Case {
    const char* relative;
    const char* folder;
    const char* out;
  } cases[] = {
      {"./log/a.log", "C:/app/", "C:/app/./log/a.log"},
      {"/a.log", "C:/app/", "C:/app/a.log"},
      {"log\\a.log", "/opt/app/", "/opt/app/log/a.log"},
      {"a.log", "", "a.log"},
  };
  for (const Case& c : cases) {
    std::string folder = c.folder;
    EXPECT_TRUE(join_path(c.relative, &folder));
    EXPECT_EQ(folder, c.out);
  }
  EXPECT_FALSE(join_path("a.log", nullptr));
  std::string folder = "/opt/";
  EXPECT_FALSE(join_path(std::string(LOG_MAX_PATH, 'x'), &folder));
  EXPECT_EQ(folder, "/opt/");
}

TEST(LogPaths, SplitPath) {
  std::vector<std::string> parts;
  split_path("/a/b/c.log", &parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"/a", "/a/b", "/a/b/c.log"}));
  parts.clear();
  split_path("./log/", &parts);
  EXPECT_EQ(parts, (std::vector<std::string>{".", "./log"}));
  parts.clear();
  split_path("C:/x/y", &parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"C:/x", "C:/x/y"}));
}

TEST_F(LoggerTest, MakeDirsAndFindFiles) {
  EXPECT_EQ(make_dirs(dir / "a/b/c/"), 0);
  EXPECT_TRUE(platform_dir_exists(dir / "a/b/c"));
  EXPECT_EQ(make_dirs(dir / "a/b/c"), 0);
  WriteFile(dir / "blocker", "");
  EXPECT_NE(make_dirs(dir / "blocker/sub"), 0);

  WriteFile(dir / "app_1.log", "");
  WriteFile(dir / "app_2.log", "");
  WriteFile(dir / "other.log", "");
  make_dirs(dir / "app_sub.log");
  WriteFile(dir / "app_sub.log/app_3.log", "");
  std::vector<std::string> found;
  EXPECT_EQ(find_files(dir.path(), "app_*.log", &found, true), 0);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{dir / "app_1.log", dir / "app_2.log",
                                             dir / "app_sub.log/app_3.log"}));
  found.clear();
  EXPECT_NE(find_files(dir.path(), "none_*.log", &found, false), 0);
  EXPECT_TRUE(found.empty());
}

}  // namespace
