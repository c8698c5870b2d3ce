/*
 * Checks how a settings text becomes Config's key-value map and how its values are read back. Each
 * row of a table is written to a file in a fresh temporary folder and loaded, and both the result
 * code and the whole map are compared. The later tests cover paths that cannot be loaded, the
 * lookup of absent keys and the conversion of text to int.
 */
#include "Config.h"

#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"

namespace eventwell {
namespace {

using eventwell_test::TempDir;
using eventwell_test::WriteFile;
using Items = std::map<std::string, std::string>;

struct LoadCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string content;
  int result;
  // The whole map after Load, also when it returns -1: items from lines before the bad one stay.
  Items items;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ConfigLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ConfigLoadTest, ReadsKeyValueLines) {
  const LoadCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.Path("eventwell.cfg"), c.content);
  Config config;
  config.path = dir.Path("eventwell.cfg");
  EXPECT_EQ(config.Load(), c.result);
  EXPECT_EQ(config.items, c.items);
}

// A '#' opens a comment at the start of a line, after blanks, or within a value, but not within a
// key: "a#b=c" gives key "a#b". A byte order mark is ordinary text, so "# settings" behind one is
// no comment but a line without '=', and loading stops there with -1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigLoadTest,
    ::testing::Values(
        LoadCase{"TrimmedWithTrailingComment", "  key  =  value # note\n", 0, {{"key", "value"}}},
        LoadCase{"SplitAtFirstEquals", "a=b=c\n", 0, {{"a", "b=c"}}},
        LoadCase{"Comments", "#a=b\n   #a=b\na#b=c\n", 0, {{"a#b", "c"}}},
        LoadCase{"EmptyValueAndEmptyKey", "key=\n=v\n", 0, {{"key", ""}, {"", "v"}}},
        LoadCase{"FirstKeyWins", "k=1\nother=x\nk=2\n", 0, {{"k", "1"}, {"other", "x"}}},
        LoadCase{"CrLfLines",
                 "storage.type=file\r\nupload.log.number=50\r\n",
                 0,
                 {{"storage.type", "file"}, {"upload.log.number", "50"}}},
        LoadCase{"SyntaxErrorKeepsEarlierLines",
                 "a=1\nb=2\nnovalue\nc=3\n",
                 -1,
                 {{"a", "1"}, {"b", "2"}}},
        LoadCase{"EmptyFile", "", 0, {}},
        LoadCase{"OnlyCommentsAndBlanks", "# one\n\n   \n\t# two\n", 0, {}},
        LoadCase{"LastLineWithoutNewline", "a=1\nb=2", 0, {{"a", "1"}, {"b", "2"}}},
        LoadCase{"BomStartsTheFirstKey",
                 "\xEF\xBB\xBFstorage.type=file\n",
                 0,
                 {{"\xEF\xBB\xBFstorage.type", "file"}}},
        LoadCase{"BomBeforeCommentIsSyntaxError", "\xEF\xBB\xBF# settings\na=1\n", -1, {}},
        LoadCase{"KeysAreCaseSensitive", "Storage.Type=file\n", 0, {{"Storage.Type", "file"}}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(ConfigTest, MissingFileFailsAndLeavesItems) {
  TempDir dir;
  Config config;
  config.items["kept"] = "1";
  config.path = dir.Path("absent.cfg");
  EXPECT_EQ(config.Load(), -1);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(config.items, (Items{{"kept", "1"}}));

  config.path = dir.Dir();  // a folder is no configuration file
  EXPECT_EQ(config.Load(), -1);
}

TEST(ConfigTest, GetOfAbsentKeyIsEmpty) {
  Config config;
  config.items["storage.type"] = "file";
  EXPECT_EQ(config.Get("storage.type"), "file");
  EXPECT_EQ(config.Get("STORAGE.TYPE"), "");
  EXPECT_EQ(config.Get("upload.log.number"), "");
}

// Leading blanks and a sign are accepted, reading stops at the first non-digit, and values outside
// int stop at its limits.
TEST(ConfigTest, AtoiRule) {
  const std::map<std::string, int> cases = {{"50", 50},
                                            {"  7x", 7},
                                            {"-3", -3},
                                            {"+12", 12},
                                            {"abc", 0},
                                            {"", 0},
                                            {"99999999999", 2147483647},
                                            {"-99999999999", -2147483647 - 1}};
  for (const auto& [text, value] : cases) EXPECT_EQ(AtoiSaturated(text), value) << text;
}

}  // namespace
}  // namespace eventwell
