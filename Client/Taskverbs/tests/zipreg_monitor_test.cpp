// The usage-monitor commands feed the usage-log library: a record written by the page ends
// up in the library's record store.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd_runner.h"
#include "test_support.h"
#include "uMonitorPlat.h"

namespace {

namespace fs = std::filesystem;
using taskverbs::TCMdMonitorSend;
using taskverbs::TCmdMonitorStart;
using taskverbs::TCMdMonitorStop;

// The records of the record files below `dir` ("... FileLogAccess.cpp:42] {json}" lines).
std::vector<std::string> Records(const std::string& dir) {
  std::vector<std::string> records;
  // A directory that was never created gives an empty list, so the caller's count check reports
  // the problem instead of directory_iterator throwing.
  if (!fs::is_directory(dir)) return records;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().string());
  // directory_iterator returns files in no fixed order. Sorting by path keeps the record order,
  // and so records[0] and records[1], repeatable when there are several files.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::istringstream lines(tvtest::ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
      size_t at = line.find("] {");
      // `at` is the position of the "]", so adding 2 skips "] " and keeps the brace: `x.cpp:42]
      // {"a":1}` becomes `{"a":1}`.
      if (at != std::string::npos) records.push_back(line.substr(at + 2));
    }
  }
  return records;
}

class MonitorTest : public tvtest::TempDirTest {
 protected:
  MonitorTest() {
    tvtest::WriteFile(dir_ / "eventwell.cfg",
                      "storage.type=file\nstorage.basedir=" + dir_ / "records/" +
                          "\nstorage.nextPosition=" + dir_ / "position.json" +
                          "\nupload.time.interval=0\nupload.log.number=50\n"
                          "ekp.logcenter.server.url=http://127.0.0.1:1/svc/\n"
                          "ekp.logcenter.client.app=kb\n");
  }
  // Runs even when a failed ASSERT has left the test body early, so a started library is not
  // carried into the next test. After a test's own stop this is a second one.
  ~MonitorTest() override { tvtest::RunCmd(TCMdMonitorStop::Class(), ""); }
};

TEST_F(MonitorTest, SentEventsReachTheRecordStore) {
  EXPECT_EQ(tvtest::RunCmd(TCmdMonitorStart::Class(), dir_ / "eventwell.cfg"), "");
  // The first five texts become action, module, session_id, user_id and product, in that order. A
  // sixth text does not make the command fail.
  EXPECT_EQ(tvtest::RunCmd(TCMdMonitorSend::Class(), "trigger|05112|S1|张三|kb|extra"), "");
  // Fewer than five texts: nothing is written.
  EXPECT_THROW(tvtest::RunCmd(TCMdMonitorSend::Class(), "enter|0162|S2|u2"), std::exception);
  // Four separators make five texts, three of them empty. The number of texts decides, not their
  // content, so this record is written.
  EXPECT_EQ(tvtest::RunCmd(TCMdMonitorSend::Class(), "enter||S2||"), "");
  EXPECT_EQ(tvtest::RunCmd(TCMdMonitorStop::Class(), ""), "");
  // After the stop the library writes nothing.
  EXPECT_EQ(tvtest::RunCmd(TCMdMonitorSend::Class(), "quit|1|2|3|4"), "");

  std::vector<std::string> records = Records(dir_ / "records/");
  // Only the "trigger" and the "enter||S2||" events count; the short one threw and the "quit" came
  // after the stop. It is an ASSERT because both elements are indexed below.
  ASSERT_EQ(records.size(), 2u);
  rapidjson::Document first, second;
  ASSERT_FALSE(first.Parse(records[0].c_str()).HasParseError()) << records[0];
  EXPECT_STREQ(first["action"].GetString(), "trigger");
  EXPECT_STREQ(first["module"].GetString(), "05112");
  EXPECT_STREQ(first["session_id"].GetString(), "S1");
  EXPECT_STREQ(first["user_id"].GetString(), "张三");  // UTF-8, as the tray's records
  EXPECT_STREQ(first["product"].GetString(), "kb");
  ASSERT_FALSE(second.Parse(records[1].c_str()).HasParseError()) << records[1];
  EXPECT_STREQ(second["action"].GetString(), "enter");
  EXPECT_STREQ(second["session_id"].GetString(), "S2");
  EXPECT_STREQ(second["user_id"].GetString(), "");
}

}  // namespace
