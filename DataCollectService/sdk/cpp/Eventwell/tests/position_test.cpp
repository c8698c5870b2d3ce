/*
 * Checks how FilePosition finds the record file and line to go on from. The fixture points the
 * process-wide Config at a temporary record folder and a position file, and these must be set
 * before a FilePosition is constructed, since construction already takes the directory from there.
 * The tests then lay out record files, write or save a position, and check which file comes first,
 * which follows and which line number is restored.
 */
#include "Position.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Config.h"
#include "TestSupport.h"
#include "UsageKeys.h"

namespace eventwell {
namespace {

using eventwell_test::ReadFile;
using eventwell_test::TempDir;
using eventwell_test::WriteFile;

class FilePositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(records_.c_str(), 0775);
    // Config::Instance() is shared by the whole process, so settings left by an earlier test are
    // dropped first.
    Config::Instance().Reset();
    Config::Instance().Set(kStorageBaseDir, records_);
    Config::Instance().Set(kStorageNextPosition, position_file_);
  }
  void AddFiles(std::initializer_list<const char*> names) {
    for (const char* name : names) WriteFile(records_ + name, "x\n");
  }
  void WritePosition(const std::string& text) { WriteFile(position_file_, text); }

  // Declared before the two paths, which are initialised from it.
  TempDir temp_;
  std::string records_ = temp_.Path("records/");
  std::string position_file_ = temp_.Path("position.json");
};

TEST_F(FilePositionTest, WithoutPositionFileStartsAtOldest) {
  // Created out of order on purpose: the names decide which file is oldest, not the order of
  // creation.
  AddFiles({"pz.20240506-070810.42", "pz.20240506-070809.42", "pz.20240506-070811.42"});
  FilePosition position;
  EXPECT_EQ(position.GetDir(), records_);
  EXPECT_EQ(position.GetFilename(), "pz.20240506-070809.42");
  EXPECT_EQ(position.NextFile("pz.20240506-070809.42"), "pz.20240506-070810.42");
  // An empty name means that no later file exists.
  EXPECT_EQ(position.NextFile("pz.20240506-070811.42"), "");
  EXPECT_EQ(position.lineno, 0);
  EXPECT_TRUE(position.filename.empty());  // found, not stored
}

TEST_F(FilePositionTest, OrdersNamesByteWise) {
  // A prefix sorts first; bytes above 127 sort after ASCII; a roll-over suffix sorts
  // after the file it follows.
  AddFiles({"pz.1", "pz.1-0001", "pz.\xC3\xA9", "pz.2", "pz."});
  ::mkdir((records_ + "pz.0-dir").c_str(), 0775);  // no record file
  FilePosition position;
  EXPECT_EQ(position.GetFilename(), "pz.");
  // The folder "pz.0-dir" would sort between these two names, so this also shows that folders are
  // skipped.
  EXPECT_EQ(position.NextFile("pz."), "pz.1");
  EXPECT_EQ(position.NextFile("pz.1"), "pz.1-0001");
  EXPECT_EQ(position.NextFile("pz.1-0001"), "pz.2");
  EXPECT_EQ(position.NextFile("pz.2"), "pz.\xC3\xA9");
}

TEST_F(FilePositionTest, SaveAndLoadRoundTrip) {
  AddFiles({"pz.1", "pz.2"});
  FilePosition first;
  first.Save(records_, "pz.2", 12);
  // The line number is saved as a string, and the path keeps its final separator.
  EXPECT_EQ(ReadFile(position_file_),
            "{\"filename\":\"pz.2\",\"lineno\":\"12\",\"path\":\"" + records_ + "\"}\n");
  FilePosition second;
  // Checked before any call, so the position file was read during construction.
  EXPECT_EQ(second.dir, records_);
  EXPECT_EQ(second.GetFilename(), "pz.2");
  EXPECT_EQ(second.lineno, 12);
}

TEST_F(FilePositionTest, OnlyTheFirstLineCounts) {
  AddFiles({"pz.1", "pz.2"});
  // The number stands unquoted here; it is accepted just like the quoted form that Save writes.
  WritePosition("{\"filename\":\"pz.2\",\"lineno\":7,\"path\":\"" + records_ +
                "\"}\n{\"filename\":\"pz.1\"}\n");
  FilePosition position;
  EXPECT_EQ(position.GetFilename(), "pz.2");
  EXPECT_EQ(position.lineno, 7);
}

struct ResetCase {
  const char* name;
  std::string content;  // "@" stands for the record directory
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class PositionResetTest : public FilePositionTest,
                          public ::testing::WithParamInterface<ResetCase> {};

TEST_P(PositionResetTest, UnusablePositionStartsAgainAtOldest) {
  AddFiles({"pz.1", "pz.2"});
  std::string content = GetParam().content;
  // Repeats until no "@" is left, so the record directory's own path must not contain one.
  for (size_t at; (at = content.find('@')) != std::string::npos;) content.replace(at, 1, records_);
  WritePosition(content);
  FilePosition position;
  // pz.2 exists as well, so getting pz.1 shows that the stored position was dropped, its line
  // number included.
  EXPECT_EQ(position.GetFilename(), "pz.1");
  EXPECT_EQ(position.GetDir(), records_);
  EXPECT_EQ(position.lineno, 0);
}

// In NameLeavesDirectory the named file does exist, as the position file lies beside the record
// folder; it is the way out of the folder that is refused, not a missing file.
INSTANTIATE_TEST_SUITE_P(
    Files, PositionResetTest,
    ::testing::Values(
        ResetCase{"NotJson", "filename=pz.2\n"},
        ResetCase{"Truncated", "{\"filename\":\"pz.2\",\"lin"},
        ResetCase{"NotAnObject", "[\"pz.2\"]\n"},
        ResetCase{"MemberIsObject", "{\"filename\":{\"a\":1},\"lineno\":\"3\",\"path\":\"@\"}\n"},
        ResetCase{"RecordedFileGone", "{\"filename\":\"pz.0\",\"lineno\":\"5\",\"path\":\"@\"}\n"},
        ResetCase{"OtherDirectory",
                  "{\"filename\":\"passwd\",\"lineno\":\"5\",\"path\":\"/etc/\"}\n"},
        ResetCase{"NameLeavesDirectory",
                  "{\"filename\":\"../position.json\",\"lineno\":\"1\",\"path\":\"@\"}\n"},
        ResetCase{"EmptyFile", ""}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

// Only the line number is corrected: -40 becomes 0, while the recorded file stays in use.
TEST_F(FilePositionTest, NegativeLineNumberReadsAsZero) {
  AddFiles({"pz.1", "pz.2"});
  WritePosition("{\"filename\":\"pz.2\",\"lineno\":\"-40\",\"path\":\"" + records_ + "\"}\n");
  FilePosition position;
  EXPECT_EQ(position.GetFilename(), "pz.2");
  EXPECT_EQ(position.lineno, 0);
}

TEST_F(FilePositionTest, UnlistableDirectoryGivesNoFile) {
  // This folder is never created; both lookups then answer with an empty name instead of failing.
  Config::Instance().Set(kStorageBaseDir, temp_.Path("missing/"));
  FilePosition position;
  EXPECT_EQ(position.GetFilename(), "");
  EXPECT_EQ(position.NextFile("pz.1"), "");
}

}  // namespace
}  // namespace eventwell
