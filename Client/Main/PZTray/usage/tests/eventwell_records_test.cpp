// The reports through the real usage-log library, down to its record files.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "UsageReports.h"
#include "UsageTestSupport.h"

namespace {

namespace pt = boost::property_tree;

// The records in the record files of `dir`: each line holds one JSON object after "] ".
std::vector<pt::ptree> RecordsIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->symlink_status().type() == std::filesystem::file_type::regular)
      files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<pt::ptree> records;
  for (const std::string& file : files) {
    std::istringstream lines(usage_test::ReadFile(file));
    std::string line;
    while (std::getline(lines, line)) {
      size_t at = line.find("] {");
      if (at == std::string::npos) continue;
      pt::ptree record;
      try {
        std::istringstream json(line.substr(at + 2));
        pt::read_json(json, record);
      } catch (const pt::ptree_error&) {
        continue;
      }
      if (record.count("action")) records.push_back(record);
    }
  }
  return records;
}

using EventwellRecords = usage_test::RegistryTest;

TEST_F(EventwellRecords, FirstRunRecordsReachTheRecordFiles) {
  const std::string records_dir = temp_.Path("records/");
  const std::string config = temp_.Path("tray/eventwell.cfg");
  usage_test::WriteFile(config, "storage.type=file\nstorage.basedir=" + records_dir +
                                    "\nstorage.nextPosition=" + temp_.Path("position.json") +
                                    "\nupload.time.interval=0\nupload.log.number=50\n"
                                    "ekp.logcenter.server.url=http://127.0.0.1:1/svc/\n"
                                    "ekp.logcenter.client.app=pz\n");

  gantrel::usage::UsageDeps deps = gantrel::usage::DefaultUsageDeps();  // the real library
  deps.machine = usage_test::FixedMachine();
  deps.first_run_flag = temp_.Path("AppData/vantrel/frflag");
  deps.log = nullptr;
  gantrel::usage::TrayUsageReports reports(std::move(deps));
  reports.SetApplicationName("pz");
  reports.SetInstalledVersion("3.2.1");
  reports.Initialize(config);
  std::string app_session = reports.FirstRunMonitorThread();
  reports.CloseRunSession(app_session);
  reports.Destroy();

  std::vector<pt::ptree> records = RecordsIn(records_dir);
  ASSERT_EQ(records.size(), 4u);
  const char* const kEvents[] = {"install", "trigger", "enter", "quit"};
  const char* const kModules[] = {"05111", "05112", "05112", "05112"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(kEvents[i]);
    EXPECT_EQ(records[i].get<std::string>("action", ""), kEvents[i]);
    EXPECT_EQ(records[i].get<std::string>("module", ""), kModules[i]);
    EXPECT_EQ(records[i].get<std::string>("client_id", ""), "1679034f201a7e6dd4b7b0205e610a76");
    EXPECT_EQ(records[i].get<std::string>("product", ""), "pz");
    EXPECT_EQ(records[i].get<std::string>("pz_version", ""), "3.2.1");
  }
  EXPECT_EQ(records[0].get<std::string>("resolution", ""), "1920*1040");
  EXPECT_EQ(records[2].get<std::string>("session_id", ""), app_session);
  EXPECT_EQ(records[3].get<std::string>("session_id", ""), app_session);
}

}  // namespace
