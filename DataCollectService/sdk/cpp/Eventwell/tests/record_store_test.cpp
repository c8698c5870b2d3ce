/*
 * Runs the file-backed record store against small record files in a temporary folder. The tests
 * drive a cycle: Read returns a JSON array and notes in count and finished how far it got, Advance
 * applies that to the position, and Commit saves the position to disk. Clean then deletes record
 * files the position has passed. Config is shared by the whole process, so the fixture resets it
 * before each test, and tests put files and settings in place before they create a store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Config.h"
#include "LogAccess.h"
#include "TestSupport.h"
#include "UsageKeys.h"

namespace eventwell {
namespace {

using eventwell_test::ListDir;
using eventwell_test::NumberedRecord;
using eventwell_test::ReadFile;
using eventwell_test::RecordFile;
using eventwell_test::RecordLine;
using eventwell_test::TempDir;
using eventwell_test::WriteFile;

// Builds the exact text a read should return, with ", " between records: Batch(3, 2) holds records
// 3 and 4. The tests compare strings, so the separator matters.
std::string Batch(int first, int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? ", " : "") + NumberedRecord(first + i);
  return text + "]";
}

class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(records_.c_str(), 0775);
    Config::Instance().Reset();
    Config::Instance().Set(kStorageBaseDir, records_);
    Config::Instance().Set(kStorageNextPosition, temp_.Path("position.json"));
  }
  std::unique_ptr<FileLogAccess> Store() {
    auto store = std::make_unique<FileLogAccess>();
    store->SetRecordFilePrefix("pz.");
    return store;
  }

  // Must be declared before records_, whose initializer calls temp_.Path. Members are initialized
  // in declaration order.
  TempDir temp_;
  // The trailing slash lets tests append a bare file name.
  std::string records_ = temp_.Path("records/");
};

TEST_F(RecordStoreTest, ReadsBatchesAndMovesToTheNextFile) {
  WriteFile(records_ + "pz.1", RecordFile(0, 5));  // three header lines, five records
  WriteFile(records_ + "pz.2", RecordFile(5, 1));
  auto store = Store();

  EXPECT_EQ(store->Read(3), Batch(0, 3));
  EXPECT_EQ(store->count, 6);  // header lines count as consumed
  EXPECT_FALSE(store->finished);
  EXPECT_TRUE(store->Advance());
  EXPECT_EQ(store->position->lineno, 6);

  // Three records are asked for but two are left, so the short batch also marks the file as
  // finished.
  EXPECT_EQ(store->Read(3), Batch(3, 2));
  EXPECT_TRUE(store->finished);
  EXPECT_TRUE(store->Advance());
  EXPECT_EQ(store->position->GetFilename(), "pz.2");
  EXPECT_EQ(store->position->lineno, 0);

  // The newest file is still being written: never read.
  EXPECT_EQ(store->Read(3), "");
}

// Four records are asked for and exactly four exist. The full batch must still report the end of
// the file.
TEST_F(RecordStoreTest, BatchFillingAtTheLastRecordFinishesTheFile) {
  WriteFile(records_ + "pz.1", RecordFile(0, 4));
  WriteFile(records_ + "pz.2", "");
  auto store = Store();
  EXPECT_EQ(store->Read(4), Batch(0, 4));
  EXPECT_TRUE(store->finished);
}

TEST_F(RecordStoreTest, NothingLeftIsNoRecord) {
  WriteFile(records_ + "pz.1", RecordFile(0, 2));
  WriteFile(records_ + "pz.2", "");
  auto store = Store();
  store->position->lineno = 100;
  EXPECT_EQ(store->Read(10), kNoRecord);
  EXPECT_TRUE(store->finished);
}

TEST_F(RecordStoreTest, LinesThatAreNoRecordsAreConsumedNotSent) {
  // Another process may have written anything, nesting two megabytes deep included.
  const std::string deep(2 << 20, '[');
  // Six lines, of which the first and last are records. The fifth has balanced brackets, yet its
  // depth alone rules it out.
  WriteFile(records_ + "pz.1", RecordLine(NumberedRecord(0)) +
                                   "I20240506 07:08:09.1 1 x.cpp:1] upload log success\n" +
                                   RecordLine("{not json") + RecordLine("{\"a\":" + deep) +
                                   RecordLine("{\"a\":" + deep + std::string(2 << 20, ']') + "}") +
                                   RecordLine(NumberedRecord(1)));
  WriteFile(records_ + "pz.2", "");
  auto store = Store();
  EXPECT_EQ(store->Read(10), Batch(0, 2));
  // Skipped lines count too, so Advance would move past them instead of meeting them again.
  EXPECT_EQ(store->count, 6);
  EXPECT_EQ(store->ReadAll(), Batch(0, 2));
}

// The record's user_id alone is 102400 characters, and the line must come back uncut.
TEST_F(RecordStoreTest, LongRecordIsReadWhole) {
  const std::string record =
      "{\"action\":\"login\",\"user_id\":\"" + std::string(100 * 1024, 'u') + "\"}";
  WriteFile(records_ + "pz.1", RecordLine(NumberedRecord(0)) + RecordLine(record));
  WriteFile(records_ + "pz.2", "");
  auto store = Store();
  EXPECT_EQ(store->Read(10), "[" + NumberedRecord(0) + ", " + record + "]");
}

// A saved position that cannot be parsed is treated like none, so reading starts with the oldest
// file.
TEST_F(RecordStoreTest, DeeplyNestedPositionStartsAtTheFirstFile) {
  WriteFile(records_ + "pz.1", RecordFile(0, 2));
  WriteFile(records_ + "pz.2", "");
  WriteFile(temp_.Path("position.json"), "{\"filename\":" + std::string(2 << 20, '{') + "\n");
  auto store = Store();
  EXPECT_EQ(store->Read(10), Batch(0, 2));
}

// With nothing consumed, the file is not finished and Advance reports that it did not move.
TEST_F(RecordStoreTest, BatchSizeZeroDoesNotMove) {
  WriteFile(records_ + "pz.1", RecordFile(0, 2));
  WriteFile(records_ + "pz.2", "");
  auto store = Store();
  EXPECT_EQ(store->Read(0), kNoRecord);
  EXPECT_EQ(store->count, 0);
  EXPECT_FALSE(store->finished);
  EXPECT_FALSE(store->Advance());
}

// ReadAll differs from Read in two ways: it reads the newest file, and it ignores the line number
// in the position.
TEST_F(RecordStoreTest, ReadAllTakesTheWholeCurrentFile) {
  WriteFile(records_ + "pz.1", RecordFile(0, 3));
  auto store = Store();
  EXPECT_EQ(store->ReadAll(), Batch(0, 3));
  store->position->lineno = 2;
  EXPECT_EQ(store->ReadAll(), Batch(0, 3));
}

TEST_F(RecordStoreTest, CommitSavesThePosition) {
  WriteFile(records_ + "pz.1", RecordFile(0, 5));
  WriteFile(records_ + "pz.2", "");
  auto store = Store();
  store->Read(2);
  store->Advance();
  store->Commit();
  EXPECT_EQ(ReadFile(temp_.Path("position.json")),
            "{\"filename\":\"pz.1\",\"lineno\":\"5\",\"path\":\"" + records_ + "\"}\n");
}

// With pz.8 current, the passed files pz.4 to pz.7 stay and pz.1 to pz.3 go.
TEST_F(RecordStoreTest, CleanKeepsFourPassedFiles) {
  for (int i = 1; i <= 8; ++i) WriteFile(records_ + "pz." + std::to_string(i), "");
  auto store = Store();
  store->position->filename = "pz.8";
  EXPECT_TRUE(store->Clean());
  EXPECT_EQ(ListDir(records_), (std::vector<std::string>{"pz.4", "pz.5", "pz.6", "pz.7", "pz.8"}));
}

// With pz.7 current, only pz.1 and pz.2 are old enough to go. The symbolic link pz.0 has the right
// prefix and an older name, but neither it nor its target is touched.
TEST_F(RecordStoreTest, CleanDeletesOnlyThisApplicationsRecordFiles) {
  for (const char* name :
       {"a-other.txt", "kb.1", "pz.1", "pz.2", "pz.3", "pz.4", "pz.5", "pz.6", "pz.7"}) {
    WriteFile(records_ + name, "keep?\n");
  }
  ::mkdir((records_ + "a-folder").c_str(), 0775);
  WriteFile(temp_.Path("outside"), "precious\n");
  ::symlink(temp_.Path("outside").c_str(), (records_ + "pz.0").c_str());
  auto store = Store();
  store->position->filename = "pz.7";
  EXPECT_TRUE(store->Clean());
  EXPECT_EQ(ListDir(records_), (std::vector<std::string>{"a-folder", "a-other.txt", "kb.1", "pz.0",
                                                         "pz.3", "pz.4", "pz.5", "pz.6", "pz.7"}));
  EXPECT_EQ(ReadFile(temp_.Path("outside")), "precious\n");
}

TEST_F(RecordStoreTest, TamperedPositionCannotDeleteElsewhere) {
  // A position naming another folder is dropped at load; even set by hand, Clean
  // refuses to delete outside the configured record directory.
  std::string elsewhere = temp_.Path("elsewhere/");
  ::mkdir(elsewhere.c_str(), 0775);
  for (int i = 1; i <= 8; ++i) WriteFile(elsewhere + "pz." + std::to_string(i), "");
  WriteFile(temp_.Path("position.json"),
            "{\"filename\":\"pz.8\",\"lineno\":\"0\",\"path\":\"" + elsewhere + "\"}\n");
  auto store = Store();
  EXPECT_EQ(store->position->GetDir(), records_);
  store->position->dir = elsewhere;
  store->position->filename = "pz.8";
  store->Clean();
  // In the configured directory the same position would have cost pz.1 to pz.3.
  EXPECT_EQ(ListDir(elsewhere).size(), 8u);
}

TEST_F(RecordStoreTest, UnlistableDirectoryIsReported) {
  Config::Instance().Set(kStorageBaseDir, temp_.Path("missing/"));
  auto store = Store();
  EXPECT_FALSE(store->Clean());
  EXPECT_EQ(store->Read(5), "");
}

}  // namespace
}  // namespace eventwell
