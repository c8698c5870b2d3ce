/*
 * Runs the tray's usage reports against recording callbacks and compares the event names, field
 * maps and log lines they produce. The fixture's Deps() connects a TrayUsageReports to records_
 * and log_, and puts the first-run marker in a temporary folder. FirstRunMonitorThread is the
 * centre of most tests: it settles the client id, writes "install" when the marker is absent, then
 * "trigger" and "enter", and returns the run session. Later tests cover forwarded monitor
 * requests, session ids made on several threads, and the settings copy when the disk is full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UsageReports.h"
#include "UsageTestSupport.h"
#include "files.h"
#include "platform/paths.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace {

using gantrel::usage::MakeSessionId;
using gantrel::usage::MonitorResult;
using gantrel::usage::TrayUsageReports;
using gantrel::usage::UsageDeps;

const char kMachineId[] = "1679034f201a7e6dd4b7b0205e610a76";  // MD5 of "P1W1234C:\T"
// The 62 characters a session id may be made of; IsSessionId checks against it.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// One call of the write callback, kept in order of arrival.
struct Record {
  std::string event;
  UsageFieldMap fields;
};

// Records and log lines of the reports, a registry of the test's own, and the first-run
// marker in the test's folder.
class UsageReportsTest : public usage_test::RegistryTest {
 protected:
  // The callbacks capture the fixture, so a TrayUsageReports built from the result must not
  // outlive the test. Pass another machine to imitate a start with changed hardware values.
  UsageDeps Deps(const gantrel::usage::MachineSources& machine = usage_test::FixedMachine()) {
    UsageDeps deps;
    // Locked because reports may come from several threads at once, as in the test with three of
    // them.
    deps.write = [this](const std::string& event, UsageFieldMap fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back({event, std::move(fields)});
    };
    deps.log = [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The level goes in front of the text, so tests look for lines such as "2 clientid is ...".
      log_.push_back(std::to_string(level) + " " + text);
    };
    deps.machine = machine;
    deps.first_run_flag = FlagPath();
    return deps;
  }
  std::string FlagPath() const { return temp_.Path("AppData/vantrel/frflag"); }
  // Reads records_ without the lock, so call it when no other thread is still reporting.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const Record& r : records_) events.push_back(r.event);
    return events;
  }
  // Compares whole lines, level included; a part of a line does not match.
  bool Logged(const std::string& line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  // Held by the callbacks while they append to records_ and log_. Test bodies read both without
  // it, after the calls have returned or the threads have been joined.
  std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::string> log_;
};

// Accepts the bare 35-character form. The run session has an "a" added and is 36 long, so callers
// cut it to 35 before asking.
bool IsSessionId(const std::string& id) {
  return id.size() == 35 && id.find_first_not_of(kAlphabet) == std::string::npos;
}

TEST_F(UsageReportsTest, FirstStartWritesInstallTriggerEnterLaterStartsOnlyTheRun) {
  {
    // The block ends this object before the second start. What carries over is the marker file and
    // the registry, as between two runs of the tray.
    TrayUsageReports reports(Deps());
    std::string published;
    std::string app_session =
        reports.FirstRunMonitorThread([&](const std::string& id) { published = id; });
    EXPECT_EQ(Events(), (std::vector<std::string>{"install", "trigger", "enter"}));
    EXPECT_TRUE(platform::FileExists(FlagPath()));
    EXPECT_EQ(reports.ClientId(), kMachineId);
    EXPECT_TRUE(Logged("2 clientid is " + std::string(kMachineId)));
    EXPECT_TRUE(Logged("3 send monitor data when first run.."));

    // The run session: 35 characters and "a", handed over before its enter record.
    EXPECT_EQ(app_session.size(), 36u);
    EXPECT_TRUE(IsSessionId(app_session.substr(0, 35)));
    EXPECT_EQ(app_session.back(), 'a');
    EXPECT_EQ(published, app_session);
    EXPECT_EQ(records_[2].fields.at("session_id"), app_session);
    // Made in the same second, the trigger's id is still its own.
    EXPECT_NE(records_[1].fields.at("session_id"), app_session.substr(0, 35));
  }
  // Drops the first start's records but leaves the marker in place, so no second "install" is
  // expected.
  records_.clear();
  {
    // Next start, other machine values: the stored client id is kept.
    TrayUsageReports reports(Deps(usage_test::FixedMachine("P2", "X9", "/moved")));
    reports.FirstRunMonitorThread();
    EXPECT_EQ(Events(), (std::vector<std::string>{"trigger", "enter"}));
    // An id worked out afresh from P2, X9 and /moved would differ from kMachineId, so a match
    // shows that the stored one was used.
    for (const Record& r : records_) EXPECT_EQ(r.fields.at("client_id"), kMachineId);
  }
}

TEST_F(UsageReportsTest, InstallIsWrittenEvenWhenTheMarkerCannotBeMade) {
  UsageDeps deps = Deps();
  // A regular file stands where the marker's folder would have to be, so the folder cannot be
  // created and the marker cannot be written.
  usage_test::WriteFile(temp_.Path("blocker"), "");
  deps.first_run_flag = temp_.Path("blocker/frflag");
  TrayUsageReports reports(std::move(deps));
  reports.FirstRunMonitorThread();
  EXPECT_EQ(Events(), (std::vector<std::string>{"install", "trigger", "enter"}));
}

// A gate that refuses (the tray is ending) keeps what it would let through: refused at the
// install record, nothing is written and the marker waits for the next start; refused at the
// run's records, neither "trigger" nor "enter" and no run session.
TEST_F(UsageReportsTest, AGateThatRefusesKeepsTheRecordsBehindIt) {
  // The number is the gate call to refuse: 0 guards the install record, 1 the run's records. The
  // order matters, because refusing call 0 leaves no marker and the second round is therefore a
  // first start again.
  for (int refused_at : {0, 1}) {
    SCOPED_TRACE(refused_at);
    records_.clear();
    TrayUsageReports reports(Deps());
    int calls = 0;
    std::string published;
    const std::string app =
        reports.FirstRunMonitorThread([&](const std::string& id) { published = id; },
                                      [&](const std::function<void()>& writes) {
                                        // Returning without calling `writes` is the refusal. Calls
                                        // after the refused one would be let through, so the empty
                                        // result of round 0 also shows that the reports stop at
                                        // the first refusal.
                                        if (calls++ == refused_at) return false;
                                        writes();
                                        return true;
                                      });
    EXPECT_TRUE(app.empty());
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(Events(),
              refused_at == 0 ? std::vector<std::string>{} : std::vector<std::string>{"install"});
    // In round 1 the install record has passed the gate, so the marker must exist although the
    // run's records were held back.
    EXPECT_EQ(platform::FileExists(FlagPath()), refused_at == 1);
  }
}

// Every report the tray writes, with its whole map.
TEST_F(UsageReportsTest, EachReportCarriesItsKeys) {
  TrayUsageReports reports(Deps());
  // Name and version are set before the first run, since the install record already carries them.
  reports.SetApplicationName("pz_vs");
  reports.SetInstalledVersion("3.2.1");
  std::string app = reports.FirstRunMonitorThread();
  std::string book = reports.OpenBookSession();
  reports.CloseBookSession(book);
  std::string login = reports.OpenLoginSession("u42");
  reports.CloseLoginSession("u42", login);
  reports.CloseRunSession(app);

  // Stands in for ids that no call returns, those of "install" and "trigger". The other sessions
  // are compared by their exact value.
  const std::string kNew = "<new>";  // a fresh 35-character session id
  const UsageFieldMap common = {
      {"product", "pz_vs"}, {"app", "pz_vs"}, {"pz_version", "3.2.1"}, {"client_id", kMachineId}};
  // insert() leaves keys that are already there alone, so a record's own fields take precedence
  // over the common ones.
  auto with = [&](UsageFieldMap own) {
    own.insert(common.begin(), common.end());
    return own;
  };
  // The order follows the calls above, with the run session opened first and closed last. The "os"
  // value 262 is 6 + (1 << 8), the packed form of a 6.1 kernel. "quit" repeats the session, user
  // and module of its "enter".
  const std::vector<Record> expected = {
      {"install", with({{"session_id", kNew},
                        {"pz_app", "05"},
                        {"module", "05111"},
                        {"cpu", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"},
                        {"ram", "8589934592"},
                        {"disk", "500107862016"},
                        {"os", "262"},
                        {"resolution", "1920*1040"}})},
      {"trigger", with({{"session_id", kNew}, {"module", "05112"}, {"pz_app", "05"}})},
      {"enter",
       with({{"session_id", app}, {"user_id", ""}, {"module", "05112"}, {"pz_app", "05"}})},
      {"enter",
       with({{"session_id", book}, {"user_id", ""}, {"module", "0162"}, {"pz_app", "01"}})},
      {"quit", with({{"session_id", book}, {"user_id", ""}, {"module", "0162"}, {"pz_app", "01"}})},
      {"enter",
       with({{"session_id", login}, {"user_id", "u42"}, {"module", "05112"}, {"pz_app", "05"}})},
      {"quit",
       with({{"session_id", login}, {"user_id", "u42"}, {"module", "05112"}, {"pz_app", "05"}})},
      {"quit", with({{"session_id", app}, {"user_id", ""}, {"module", "05112"}, {"pz_app", "05"}})},
  };
  // An assertion that ends the test, because the loop indexes records_ by the expected count.
  ASSERT_EQ(records_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + " " + expected[i].event);
    EXPECT_EQ(records_[i].event, expected[i].event);
    // A copy, so the checked id can be swapped for the placeholder and the maps compared whole.
    // Were the key missing, operator[] would add an empty id and the check below would fail.
    UsageFieldMap actual = records_[i].fields;
    if (expected[i].fields.at("session_id") == kNew) {
      EXPECT_TRUE(IsSessionId(actual["session_id"])) << actual["session_id"];
      actual["session_id"] = kNew;
    }
    EXPECT_EQ(actual, expected[i].fields);
  }
  EXPECT_TRUE(IsSessionId(book));
  EXPECT_TRUE(IsSessionId(login));
}

TEST_F(UsageReportsTest, RecordBeforeTheClientIdIsReadyCarriesAnEmptyId) {
  TrayUsageReports reports(Deps());
  // Reported without a first run and without an application name. The record is still written, and
  // both keys are present but empty; at() would throw if they were left out.
  reports.ReportTrigger("05112", "pz");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].fields.at("client_id"), "");
  EXPECT_EQ(records_[0].fields.at("product"), "");
}

TEST_F(UsageReportsTest, MonitorRequestsBecomeRecordsWithTheTraysClientId) {
  TrayUsageReports reports(Deps());
  reports.SetApplicationName("pz");
  reports.SetInstalledVersion("3.2.1");
  // Settles the client id that the forwarded records must carry. Its own records and log lines are
  // cleared at the start of the loop.
  reports.FirstRunMonitorThread();
  // Pastes `data` in as raw JSON, so a case can pass repeated names, which a map could not hold.
  auto monitor = [](const std::string& data) {
    return R"({"type":"logic","action":"monitor","from":"tool","to":"tray","data":)" + data + "}";
  };
  const UsageFieldMap tray = {
      {"client_id", kMachineId}, {"product", "pz"}, {"app", "pz"}, {"pz_version", "3.2.1"}};
  auto with = [&](UsageFieldMap own) {
    own.insert(tray.begin(), tray.end());  // what the request brought wins, but for client_id
    return own;
  };
  // An object or a list becomes empty text, while numbers and booleans keep their spelling. For a
  // repeated name the first value counts, so "n" is 1 and not 2. In the second case the expected
  // map names no client_id of its own, so with() fills in the tray's and "theirs" must be gone.
  const struct {
    const char* what;
    std::string text;
    MonitorResult result;
    std::string event;
    UsageFieldMap fields;
  } kCases[] = {
      {"the documented example",
       monitor(
           R"({"action":"trigger","arguments":{"session_id":"S9","module":"0705","pz_app":"07"}})"),
       MonitorResult::kWritten, "trigger",
       with({{"session_id", "S9"}, {"module", "0705"}, {"pz_app", "07"}})},
      {"a request's client_id yields to the tray's, its app is kept",
       monitor(R"({"action":"open","arguments":{"client_id":"theirs","app":"pz_snap"}})"),
       MonitorResult::kWritten, "open", with({{"app", "pz_snap"}})},
      {"first of a repeated name; values read as text",
       monitor(
           R"({"action":"rate","arguments":{"n":"1","n":"2","score":5,"ok":true,"obj":{"a":"b"},"list":[1,2]}})"),
       MonitorResult::kWritten, "rate",
       with({{"n", "1"}, {"score", "5"}, {"ok", "true"}, {"obj", ""}, {"list", ""}})},
      {"no action in data",
       monitor(R"({"arguments":{"module":"0705"}})"),
       MonitorResult::kNoAction,
       "",
       {}},
      {"no arguments", monitor(R"({"action":"trigger"})"), MonitorResult::kMissingMember, "", {}},
      {"no data",
       R"({"type":"logic","action":"monitor","from":"tool"})",
       MonitorResult::kMissingMember,
       "",
       {}},
      {"not a monitor message",
       R"({"type":"conn","action":"list","data":{"list":[]}})",
       MonitorResult::kNotMonitor,
       "",
       {}},
      {"not JSON", "{\"type\":", MonitorResult::kNotJson, "", {}},
      {"empty", "", MonitorResult::kNotJson, "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    records_.clear();
    log_.clear();
    EXPECT_EQ(reports.ForwardMonitorRequest(c.text), c.result);
    // A written request gives exactly one record, and the log repeats the request's full text.
    if (c.result == MonitorResult::kWritten) {
      ASSERT_EQ(records_.size(), 1u);
      EXPECT_EQ(records_[0].event, c.event);
      EXPECT_EQ(records_[0].fields, c.fields);
      EXPECT_TRUE(Logged("3 send monitor data from client..." + c.text));
    } else {
      EXPECT_TRUE(records_.empty());
      // rfind with position 0 tests for a prefix: the first log line must have level 0.
      bool logged_error = !log_.empty() && log_[0].rfind("0 ", 0) == 0;
      bool error_expected =
          c.result == MonitorResult::kNotJson || c.result == MonitorResult::kMissingMember;
      EXPECT_EQ(logged_error, error_expected);
      // These two results are no errors, so they must leave no log line at any level.
      if (c.result == MonitorResult::kNoAction || c.result == MonitorResult::kNotMonitor) {
        EXPECT_TRUE(log_.empty());
      }
    }
  }
}

TEST(MakeSessionId, DistinctEvenWhenMadeTogetherOnSeveralThreads) {
  constexpr int kThreads = 4, kEach = 500;
  // Sized before the threads start, and each thread fills its own element, so no lock is needed
  // and no element moves.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(MakeSessionId());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& ids : made) {
    for (const std::string& id : ids) {
      EXPECT_TRUE(IsSessionId(id)) << id;
      distinct.insert(id);
    }
  }
  // 4 * 500 = 2000 ids. One repeated id would make the set smaller than that.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(UsageReportsTest, ReportsFromThreeThreadsWhileTheFirstRunPublishesTheId) {
  TrayUsageReports reports(Deps());
  // Three threads share one object: this one publishes the client id, the next opens and closes
  // book sessions, and the test's own thread keeps changing the version.
  std::thread first_run([&] { reports.FirstRunMonitorThread(); });
  std::thread connection([&] {
    for (int i = 0; i < 50; ++i) reports.CloseBookSession(reports.OpenBookSession());
  });
  for (int i = 0; i < 50; ++i) reports.SetInstalledVersion("v" + std::to_string(i));
  // Both threads must have ended before records_ is read without its lock.
  first_run.join();
  connection.join();
  // Each record saw the id either not yet set or whole.
  for (const Record& r : records_) {
    const std::string& id = r.fields.at("client_id");
    EXPECT_TRUE(id.empty() || id == kMachineId) << id;
  }
  // Three from the first run (install, trigger, enter) and 50 * 2 from the book sessions.
  EXPECT_EQ(records_.size(), 103u);
}

}  // namespace

namespace {

// The settings copy on a full disk: the copy of the last start stays whole, and this start
// reads its settings from memory.
TEST(UserUsageConfigTest, ACopyThatDoesNotFitLeavesTheOldOneAndKeepsTheSettingsInMemory) {
  vtest::TempDir dir("usage_config");
  const std::string shipped = dir / "eventwell.cfg", app_data = dir / "appdata";
  // A little over 40 KiB. One copy fits on the 64k disk, but the room left beside it is too small
  // for a second.
  const std::string padding = "# " + std::string(40 * 1024, 'x') + "\n";
  ASSERT_TRUE(vtest::WriteFile(shipped, padding + "storage.basedir=%AppData%/vantrel/usage/\n"));
  ASSERT_TRUE(platform::CreateDirectories(app_data));
  const auto report = vtest::OnASmallDisk(app_data, "64k", [&] {
    const std::string copy = app_data + "/vantrel/eventwell.cfg";
    const std::string old = padding + "storage.basedir=old\n";
    // The old copy is put there first, because a disk that cannot hold it would prove nothing.
    if (!platform::CreateDirectories(app_data + "/vantrel") || !vtest::WriteFile(copy, old))
      return std::string("no room for the old copy");
    std::string error, result;
    // Declared outside the call so that it is still alive when the settings are read back through
    // its path.
    gantrel::usage::SettingsInMemory memory;
    const std::string path = gantrel::usage::UserUsageConfig(shipped, app_data, &error, &memory);
    // Differences are collected as text and returned, so an empty string means that everything
    // held. It is compared outside, after the small disk is done with.
    if (vtest::ReadFile(copy) != old) result += "the old copy changed; ";
    if (path != memory.path() || path.empty()) result += "read from " + path + "; ";
    // %AppData% must have been replaced by the real folder in the memory version too, with the
    // padding unchanged.
    if (vtest::ReadFile(path) != padding + "storage.basedir=" + app_data + "/vantrel/usage/\n")
      result += "other settings in memory; ";
    if (error.find("kept in memory") == std::string::npos) result += "said: " + error;
    return result;
  });
  if (!report) GTEST_SKIP() << "no file system of our own (not root)";
  EXPECT_EQ(*report, "");
}

}  // namespace
