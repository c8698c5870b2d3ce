// The update record as each of its two readers takes it, on one-line records.
#include <gtest/gtest.h>

#include "UpgradeRecord.h"
#include "platform/text.h"

namespace upgrade_record {
namespace {

// Only blanks separate items, and a run of them counts as one separator. In "  x\ty\nz " the outer
// blanks vanish while the tab and newline stay inside the single item. Seven items all come back,
// so the splitter itself sets no limit there.
TEST(UpgradeRecordTest, FeatureLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitFeatureLines("a  b   c"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(SplitFeatureLines(" "), Lines{});
  EXPECT_EQ(SplitFeatureLines(""), Lines{});
  EXPECT_EQ(SplitFeatureLines("  x\ty\nz "), (Lines{"x\ty\nz"}));
  EXPECT_EQ(SplitFeatureLines("1 2 3 4 5 6 7").size(), 7u);
}

// One record, the reader that takes it, and the expected UpgradeInfo. The last three fields are
// checked for failing records too, so they state what is already filled in when parsing stops.
struct Row {
  const char* name;
  std::string record;
  // Decides whether hasUpdate is needed: Reader::kVerscout fails without it, while
  // Reader::kNudgebox never reports it and leaves has_update false.
  Reader reader;
  bool ok;
  bool has_update;
  std::string version;
  std::vector<std::string> features;
};

TEST(UpgradeRecordTest, Readers) {
  // Three elements to choose from for version "2.0". The first has a trailing blank and must not
  // match, and of the two exact matches the earlier one wins, giving "a" and "b" rather than
  // "second".
  const std::string info =
      R"("info":[{"version":"2.0 ","features":"no"},{"version":"2.0","features":"a  b"},)"
      R"({"version":"2.0","features":"second"}])";
  // Elements are read in order up to the match, so one lacking a version fails the record even
  // though a later one would fit. No match at all is still a success with empty features. The 3000
  // open brackets must end as an ordinary parse error rather than exhaust the stack.
  const std::vector<Row> rows = {
      {"update",
       R"({"hasUpdate":true,"version":"2.0",)" + info + "}",
       Reader::kVerscout,
       true,
       true,
       "2.0",
       {"a", "b"}},
      {"prompt",
       R"({"version":"2.0",)" + info + "}",
       Reader::kNudgebox,
       true,
       false,
       "2.0",
       {"a", "b"}},
      {"no update reads nothing more",
       R"({"hasUpdate":false,"version":"2.0",)" + info + "}",
       Reader::kVerscout,
       true,
       false,
       "",
       {}},
      {"case differs",
       R"({"version":"v2","info":[{"version":"V2","features":"x"}]})",
       Reader::kNudgebox,
       true,
       false,
       "v2",
       {}},
      {"no hasUpdate", R"({"version":"2.0"})", Reader::kVerscout, false, false, "", {}},
      {"hasUpdate not a boolean",
       R"({"hasUpdate":"maybe","version":"2.0"})",
       Reader::kVerscout,
       false,
       false,
       "",
       {}},
      {"no version", R"({"hasUpdate":true,"info":[]})", Reader::kVerscout, false, true, "", {}},
      {"no info",
       R"({"hasUpdate":true,"version":"2.0"})",
       Reader::kVerscout,
       false,
       true,
       "2.0",
       {}},
      {"earlier element lacks version",
       R"({"version":"2.0","info":[{"features":"x"},{"version":"2.0","features":"y"}]})",
       Reader::kNudgebox,
       false,
       false,
       "2.0",
       {}},
      {"match lacks features",
       R"({"version":"2.0","info":[{"version":"2.0"}]})",
       Reader::kNudgebox,
       false,
       false,
       "2.0",
       {}},
      {"seven items",
       R"({"version":"3","info":[{"version":"3","features":"1 2 3 4 5 6 7"}]})",
       Reader::kNudgebox,
       true,
       false,
       "3",
       {"1", "2", "3", "4", "5", "6", "7"}},
      {"not JSON", "{\"version\":", Reader::kNudgebox, false, false, "", {}},
      {"two lines",
       "{\"version\":\"2.0\",\n\"info\":[]}",
       Reader::kNudgebox,
       true,
       false,
       "2.0",
       {}},
      {"too deep", std::string(3000, '['), Reader::kNudgebox, false, false, "", {}},
      {"GBK Chinese",
       platform::Utf8ToAnsi(
           R"({"version":"2.0 正式版","info":[{"version":"2.0 正式版","features":"新的 批注"}]})"),
       Reader::kNudgebox,
       true,
       false,
       "2.0 正式版",
       {"新的", "批注"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh for each row, so nothing carries over from the record before.
    UpgradeInfo info;
    std::string error;
    EXPECT_EQ(ParseUpgradeInfo(row.record, row.reader, &info, &error), row.ok) << error;
    // The error text must be set exactly when parsing fails, so it has to be empty on success.
    EXPECT_EQ(error.empty(), row.ok);
    // Checked on failure as well: "no info" stops after hasUpdate and version, leaving true, "2.0"
    // and no features.
    EXPECT_EQ(info.has_update, row.has_update);
    EXPECT_EQ(info.version, row.version);
    EXPECT_EQ(info.features, row.features);
  }
}

}  // namespace
}  // namespace upgrade_record
