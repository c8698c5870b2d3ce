// Records written through glog into the record files and read back in batches, across
// files that roll over within the same second.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include "Config.h"
#include "LogAccess.h"
#include "RecordFileLogger.h"
#include "TestSupport.h"
#include "UsageKeys.h"

namespace eventwell {
namespace {

using eventwell_test::ListDir;
using eventwell_test::TempDir;

// glog is process-wide: set up once per test process.
void SetUpGlogOnce() {
  static bool done = [] {
    google::InitGoogleLogging("");
    FLAGS_max_log_size = 1;
    FLAGS_logbufsecs = 0;
    return true;
  }();
  (void)done;
}

class RolloverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpGlogOnce();
    ::mkdir(records_.c_str(), 0775);
    Config::Instance().Reset();
    Config::Instance().Set(kStorageBaseDir, records_);
    Config::Instance().Set(kStorageNextPosition, temp_.Path("position.json"));
    RecordFileLogger::Instance().SetPrefix(records_ + "pz.");
  }
  void TearDown() override { RecordFileLogger::Instance().SetPrefix(""); }

  TempDir temp_;
  std::string records_ = temp_.Path("records/");
};

TEST_F(RolloverTest, EveryRecordIsReadBackOnceInOrder) {
  FileLogAccess writer;
  const int kRecords = 12000;  // about 3 MB: several files, most within one second
  const std::string padding(200, 'p');
  for (int i = 0; i < kRecords; ++i) {
    Json::Value record(Json::objectValue);
    record["action"] = "trigger";
    record["n"] = std::to_string(i);
    record["pad"] = padding;
    writer.Write(record);
  }
  // Start a new file so that the last one written is finished too.
  RecordFileLogger::Instance().SetPrefix(records_ + "pz.");
  RecordFileLogger::Instance().RollIfOlderThan(time(nullptr) + 1000, 1);
  LOG(INFO) << "the newest file";
  ASSERT_GE(ListDir(records_).size(), 4u);

  FileLogAccess reader;
  reader.SetRecordFilePrefix("");  // keep every file for the count below
  int expected = 0;
  int batches = 0;
  for (;;) {
    std::string batch = reader.Read(500);
    if (batch.empty()) break;
    if (batch != kNoRecord) {
      Json::Value records;
      ASSERT_TRUE(Json::Reader().parse(batch, records)) << batch.substr(0, 200);
      ASSERT_LE(records.size(), 500u);
      for (const Json::Value& record : records) {
        ASSERT_EQ(record["n"].asString(), std::to_string(expected));
        ++expected;
      }
      ++batches;
    }
    ASSERT_TRUE(reader.Advance());
    reader.Commit();
  }
  EXPECT_EQ(expected, kRecords);
  EXPECT_GE(batches, kRecords / 500);
}

TEST_F(RolloverTest, RecordLineIsCompactUtf8AndEndsTheLine) {
  FileLogAccess writer;
  Json::Value record(Json::objectValue);
  record["b"] = "\xE4\xBD\xA0\xE5\xA5\xBD";
  record["a"] = "say \"hi\"\\\nnext";
  writer.Write(record);
  std::string file = RecordFileLogger::Instance().CurrentFileName();
  std::string text = eventwell_test::ReadFile(file);
  EXPECT_NE(text.find("] {\"a\":\"say \\\"hi\\\"\\\\\\nnext\",\"b\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos);  // one line per record
}

TEST_F(RolloverTest, NamesStayUniqueAndOrderedWithinOneSecond) {
  RecordFileLogger& logger = RecordFileLogger::Instance();
  const time_t second = 1715000000;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    logger.Write(false, second, "x\n", 2);
    names.push_back(logger.CurrentFileName());
    logger.RollIfOlderThan(second + 10, 1);
  }
  EXPECT_LT(names[0], names[1]);
  EXPECT_LT(names[1], names[2]);
  EXPECT_EQ(names[1], names[0] + "-0001");
  EXPECT_EQ(ListDir(records_).size(), 3u);
}

TEST_F(RolloverTest, OldFileRollsOnlyAfterTheInterval) {
  RecordFileLogger& logger = RecordFileLogger::Instance();
  logger.Write(false, 1715000000, "x\n", 2);
  std::string first = logger.CurrentFileName();
  logger.RollIfOlderThan(1715000059, 60);
  EXPECT_EQ(logger.CurrentFileName(), first);
  logger.RollIfOlderThan(1715000060, 60);
  EXPECT_EQ(logger.CurrentFileName(), "");
  logger.RollIfOlderThan(1715009999, 0);  // no interval: only the size rolls
  logger.Write(false, 1715000100, "y\n", 2);
  EXPECT_NE(logger.CurrentFileName(), first);
}

}  // namespace
}  // namespace eventwell
