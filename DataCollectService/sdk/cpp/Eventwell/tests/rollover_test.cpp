// Records written through glog into the record files and read back in batches, across
// files that roll over within the same second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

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
  EXPECT_NE(
      text.find("] {\"a\":\"say \\\"hi\\\"\\\\\\nnext\",\"b\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}\n"),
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

// A disk that takes only `limit` bytes per file (RLIMIT_FSIZE in a child of its own), then
// room again: every line either reached a file whole or waited and came later, in order;
// none vanished unreported, and no empty file was left behind.
TEST_F(RolloverTest, AFullDiskKeepsRecordsUntilThereIsRoomAgain) {
  struct Row {
    const char* what;
    rlim_t limit;
  } rows[] = {{"not even a header fits", 0}, {"a few lines fit, then one only in part", 20000}};
  const int kRecords = 1100;  // about 1.1 MB: more than may wait for the disk
  const std::string padding(900, 'p');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dir = temp_.Path(std::to_string(row.limit) + "/");
    ::mkdir(dir.c_str(), 0775);
    // Standard error through a pipe: a file would be under the same limit.
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(errors[1], 2);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      struct rlimit limit;
      ::getrlimit(RLIMIT_FSIZE, &limit);
      const rlim_t unlimited = limit.rlim_max;
      limit.rlim_cur = row.limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      RecordFileLogger::Instance().SetPrefix(dir + "pz.");
      FileLogAccess writer;
      Json::Value record(Json::objectValue);
      record["pad"] = padding;
      for (int i = 0; i < kRecords; ++i) {
        record["n"] = std::to_string(i);
        writer.Write(record);
      }
      limit.rlim_cur = unlimited;  // room again
      ::setrlimit(RLIMIT_FSIZE, &limit);
      record["n"] = "after";
      writer.Write(record);
      ::_exit(0);
    }
    ::close(errors[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof(buffer))) > 0;) said.append(buffer, n);
    ::close(errors[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> numbers;
    for (const std::string& name : ListDir(dir)) {
      const std::string text = eventwell_test::ReadFile(dir + name);
      EXPECT_NE(text.find("] {"), std::string::npos) << name << " holds no record";
      std::istringstream lines(text);
      int line_number = 0;
      for (std::string line; std::getline(lines, line); ++line_number) {
        if (line_number < 3) continue;  // the header
        size_t at = line.find("] {");
        ASSERT_NE(at, std::string::npos) << name << ": " << line.substr(0, 80);
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(line.substr(at + 2), parsed)) << line.substr(0, 80);
        numbers.push_back(parsed["n"].asString());
      }
    }
    // The oldest lines in order, then those past what may wait are lost, then the one after.
    ASSERT_GE(numbers.size(), 2u);
    EXPECT_EQ(numbers.back(), "after");
    numbers.pop_back();
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], std::to_string(i));
    const size_t lost = kRecords - numbers.size();
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(said.find("Usage records"), said.rfind("Usage records cannot")) << said;
    EXPECT_NE(said.find("; " + std::to_string(lost) + " were lost\n"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace eventwell
