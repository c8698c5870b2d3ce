// The running tray's usage records, down to the record files of the usage-log library: the
// run's records from start to quit, the sessions of "main" and "eb", and a forwarded
// "monitor" request.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "UsageRecordFiles.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

namespace pt = boost::property_tree;
using vtest::Exists;
using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

using usage_test::RecordsIn;

std::string Get(const pt::ptree& record, const char* key) {
  return record.get<std::string>(key, "<none>");
}

// "event module", the short form the order checks compare.
std::string Kind(const pt::ptree& record) {
  return Get(record, "action") + " " + Get(record, "module");
}

// A sandbox whose tray keeps its usage records in the sandbox's own record folder.
class TrayUsageRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records_dir = box.suite() + "/../usage-records";
    vtest::WriteFile(box.suite() + "/eventwell.cfg",
                     "storage.type=file\n"
                     "storage.basedir=" +
                         records_dir +
                         "\n"
                         "storage.nextPosition=" +
                         box.suite() +
                         "/../position.json\n"
                         "upload.time.interval=0\n"
                         "upload.log.number=50\n"
                         "ekp.logcenter.client.app=pz\n");
    ::setenv("VANTREL_REGISTRY", box.Env()["VANTREL_REGISTRY"].c_str(), 1);
  }

  std::vector<pt::ptree> Records() { return RecordsIn(records_dir); }
  // Waits for a record of `kind` whose `key` holds `value` (any value when `key` is null).
  bool WaitForRecord(const std::string& kind, const char* key = nullptr,
                     const std::string& value = "") {
    return WaitFor(
        [&] {
          for (const pt::ptree& record : Records())
            if (Kind(record) == kind && (!key || Get(record, key) == value)) return true;
          return false;
        },
        20000);
  }
  // The run's "enter" record is written once the first-run thread has the client id.
  bool WaitForRunEnter() {
    return WaitFor(
        [&] {
          for (const pt::ptree& record : Records()) {
            const std::string session = Get(record, "session_id");
            if (Kind(record) == "enter 05112" && session.size() == 36 && session.back() == 'a')
              return true;
          }
          return false;
        },
        20000);
  }
  std::string StoredClientId() {
    std::string id;
    platform::RegQueryString(platform::RegRoot::kCurrentUser, "SOFTWARE\\vantrel\\Gantrel",
                             "clientID", &id);
    return id;
  }

  SuiteSandbox box;
  std::string records_dir;
};

TEST_F(TrayUsageRecordsTest, RunRecordsFromFirstStartToQuitCarryTheClientId) {
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("nw");
  // The front-end stand-in logs in as soon as the hub lists it beside the tray.
  auto tray = box.StartTray({}, {{"NW_STANDIN_SEND", R"(login:tray:{"uid":"t1"})"}});
  ASSERT_TRUE(WaitForRunEnter());
  ASSERT_TRUE(WaitForRecord("enter 05112", "user_id", "t1"));

  // The e-book reader joins, then asks the tray to quit.
  HubPeer eb(box.port());
  ASSERT_TRUE(eb.Open());
  ASSERT_TRUE(eb.Register("eb"));
  ASSERT_TRUE(WaitForRecord("enter 0162"));
  eb.Send("quit", "tray", "");
  ASSERT_EQ(box.WaitExit(tray, 30000), 0);

  const std::vector<pt::ptree> records = Records();
  std::vector<std::string> kinds;
  for (const pt::ptree& record : records) kinds.push_back(Kind(record));
  ASSERT_EQ(records.size(), 8u) << ::testing::PrintToString(kinds);

  // The first-run thread's three records, in their order; the login may come between them
  // and the reader's presence only after the reader joined.
  auto at = [&](const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin();
  };
  const auto run_enter =
      std::find_if(records.begin(), records.end(),
                   [](const pt::ptree& r) {
                     return Kind(r) == "enter 05112" && Get(r, "user_id").empty();
                   }) -
      records.begin();
  EXPECT_EQ(at("install 05111"), 0);
  EXPECT_LT(at("install 05111"), at("trigger 05112"));
  EXPECT_LT(at("trigger 05112"), run_enter);
  EXPECT_LT(run_enter, 4);
  EXPECT_EQ(kinds[4], "enter 0162");
  // At exit: the login session, the reader's presence, the run, in this order.
  EXPECT_EQ(std::vector<std::string>(kinds.begin() + 5, kinds.end()),
            (std::vector<std::string>{"quit 05112", "quit 0162", "quit 05112"}));

  const std::string client_id = StoredClientId();
  EXPECT_EQ(client_id.size(), 32u);
  for (const pt::ptree& record : records) {
    SCOPED_TRACE(Kind(record));
    EXPECT_EQ(Get(record, "client_id"), client_id);
    EXPECT_EQ(Get(record, "product"), "pz");
    EXPECT_EQ(Get(record, "app"), "pz");
  }

  // Each session's "enter" and "quit" carry the same id.
  std::string run_session, login_session;
  for (const pt::ptree& record : records) {
    if (Kind(record) != "enter 05112") continue;
    (Get(record, "user_id") == "t1" ? login_session : run_session) = Get(record, "session_id");
  }
  EXPECT_EQ(run_session.size(), 36u);
  EXPECT_EQ(run_session.back(), 'a');
  EXPECT_EQ(login_session.size(), 35u);
  EXPECT_EQ(Get(records[5], "session_id"), login_session);
  EXPECT_EQ(Get(records[5], "user_id"), "t1");
  EXPECT_EQ(Get(records[6], "session_id"), Get(records[4], "session_id"));
  EXPECT_EQ(Get(records[7], "session_id"), run_session);
  EXPECT_EQ(Get(records[7], "user_id"), "");
  EXPECT_TRUE(Exists(box.AppDataVantrel() + "/frflag"));
}

TEST_F(TrayUsageRecordsTest, SecondStartWritesNoInstallRecord) {
  vtest::WriteFile(box.AppDataVantrel() + "/frflag", "");
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  box.StartTray();
  ASSERT_TRUE(WaitForRunEnter());
  std::vector<std::string> kinds;
  for (const pt::ptree& record : Records()) kinds.push_back(Kind(record));
  EXPECT_EQ(kinds, (std::vector<std::string>{"trigger 05112", "enter 05112"}));
}

TEST_F(TrayUsageRecordsTest, ForwardedMonitorRequestKeepsTheTraysClientId) {
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  auto tray = box.StartTray();
  ASSERT_TRUE(WaitForRunEnter());  // the client id is known from here on

  HubPeer tool(box.port());
  ASSERT_TRUE(tool.Open());
  ASSERT_TRUE(tool.Register("hoverbar"));
  // The first-run thread does not wait for the connection: the hub must list the tray
  // before anything is sent to it.
  ASSERT_FALSE(tool.WaitForText({"\"list\"", "\"tray\""}).empty());
  // Without "data"."action" nothing is written; the good request comes after it.
  tool.Send("monitor", "tray", R"({"arguments":{"module":"0706"}})");
  tool.Send("monitor", "tray",
            R"({"action":"trigger","arguments":{"session_id":"s-1","module":"0705",)"
            R"("pz_app":"07","client_id":"forged","app":"hoverbar"}})");
  ASSERT_TRUE(WaitForRecord("trigger 0705"));

  const std::string client_id = StoredClientId();
  ASSERT_FALSE(client_id.empty());
  size_t forwarded = 0;
  for (const pt::ptree& record : Records()) {
    EXPECT_NE(Get(record, "module"), "0706");
    if (Kind(record) != "trigger 0705") continue;
    ++forwarded;
    EXPECT_EQ(Get(record, "client_id"), client_id);
    EXPECT_EQ(Get(record, "session_id"), "s-1");
    EXPECT_EQ(Get(record, "pz_app"), "07");
    EXPECT_EQ(Get(record, "app"), "hoverbar");  // the request's own value stays
    EXPECT_EQ(Get(record, "product"), "pz");
  }
  EXPECT_EQ(forwarded, 1u);
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
}

// A new user starts the suite as it was built: the default configuration keeps the usage
// records under the user's data folder from the first run on, and the usage-log library
// starts without a complaint.
TEST(TrayFreshSuiteTest, KeepsUsageRecordsOnItsFirstRun) {
  SuiteSandbox box;
  std::filesystem::remove_all(box.AppDataVantrel());  // nothing of this user yet
  box.CopyProgram("eventwell.cfg");
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  const std::string errors = box.suite() + "/../tray-stderr.txt";
  auto tray = box.StartTray({}, {}, errors);

  const std::string records_dir = box.AppDataVantrel() + "/usage";
  auto kinds = [&] {
    std::vector<std::string> out;
    for (const pt::ptree& record : RecordsIn(records_dir)) out.push_back(Kind(record));
    return out;
  };
  const std::vector<std::string> first_run = {"install 05111", "trigger 05112", "enter 05112"};
  EXPECT_TRUE(WaitFor([&] { return kinds() == first_run; }, 20000))
      << ::testing::PrintToString(kinds());
  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  EXPECT_EQ(box.WaitExit(tray), 0);
  EXPECT_EQ(kinds().back(), "quit 05112");

  const std::string stderr_text = vtest::ReadFile(errors);
  EXPECT_EQ(stderr_text.find("cannot open config file"), std::string::npos) << stderr_text;
  EXPECT_EQ(stderr_text.find("before InitGoogleLogging"), std::string::npos) << stderr_text;
  EXPECT_EQ(stderr_text.find("ServerAddr"), std::string::npos) << "no uploader without an address";
  // The suite folder holds no record: it may be read-only for its users.
  for (const auto& entry : std::filesystem::directory_iterator(box.suite()))
    EXPECT_NE(entry.path().filename().string().rfind("pz.", 0), 0u) << entry.path();
}

}  // namespace
