// The dispatcher's table of action words and the records its builders make.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "LogAccess.h"
#include "UsageLogClient.h"
#include "UsageTimestamp.h"

namespace eventwell {
namespace {

// Stands in for a real store: keeps each record as the text RecordText makes of it, so tests can
// compare exact bytes. The other overrides do nothing.
class CapturingStore : public LogAccess {
 public:
  bool Clean() override { return true; }
  std::string Read(int) override { return ""; }
  std::string ReadAll() override { return ""; }
  void Write(Json::Value record) override { texts.push_back(RecordText(record)); }
  void Commit() override {}
  bool Advance() override { return false; }
  std::vector<std::string> texts;
};

// Collects the messages glog logs at exactly ERROR severity; other severities are dropped, so an
// empty list means no error was logged.
class ErrorSink : public google::LogSink {
 public:
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
            const char* message, size_t length) override {
    // Built from pointer and length, as glog does not promise a terminating zero.
    if (severity == google::GLOG_ERROR) errors.emplace_back(message, length);
  }
  std::vector<std::string> errors;
};

// 2014-05-06 07:08:09 UTC, plus the given microseconds.
std::chrono::system_clock::time_point At(long microseconds) {
  return std::chrono::system_clock::from_time_t(1399360089) +
         std::chrono::microseconds(microseconds);
}

// Gives each test a client wired to a capturing store, a fixed clock and zone, and a sink for
// logged errors. Clock, zone and sink list belong to the whole process, so they are set anew
// before each test.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 123456 microseconds past the second appear as ".123" in the timestamps expected below.
    SetUsageClock([] { return At(123456); });
    client_.app = "pz";
    // Shared with the fixture, which reads from store_ what the client wrote.
    client_.logAccess = store_;
    google::AddLogSink(&sink_);
  }
  void TearDown() override {
    // glog holds only a raw pointer, so the sink must be taken out before sink_ is destroyed.
    google::RemoveLogSink(&sink_);
    SetUsageClock(nullptr);
  }
  // Returns the newest text in the store, not necessarily one from this call: if the call writes
  // nothing, an earlier record comes back, or an empty string when there is none.
  std::string WriteOne(const std::string& type, UsageFieldMap fields) {
    client_.writeLogWithMap(type, std::move(fields));
    return store_->texts.empty() ? std::string() : store_->texts.back();
  }

  UsageLogClient client_;
  std::shared_ptr<CapturingStore> store_ = std::make_shared<CapturingStore>();
  ErrorSink sink_;
};

struct ActionCase {
  const char* word;
  std::string record;  // with an empty map
};

// GoogleTest finds this by argument type and prints the word instead of the bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.word; }

const char kStamp[] = "\"timestamp\":\"2014-05-06T07:08:09.123Z\"";
// Members are written in name order, so these three form one run only where no other name falls
// between them. A "target" sorts between session_id and timestamp, which is why the share record
// is spelled out in full.
const std::string kCore = std::string("\"product\":\"\",") + "\"session_id\":\"\"," + kStamp;

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ActionTableTest : public DispatcherTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionTableTest, EachWordHasItsRecord) {
  // Comparing the whole text also fixes the member order, the empty string for members without a
  // value, and the final newline.
  EXPECT_EQ(WriteOne(GetParam().word, {}), GetParam().record);
  EXPECT_TRUE(sink_.errors.empty());
}

// `middle` holds the members whose names sort between "action" and "product", each with its
// trailing comma; the result is otherwise malformed.
std::string Simple(const std::string& action, const std::string& middle) {
  return "{\"action\":\"" + action + "\"," + middle + kCore + ",\"user_id\":\"\"}\n";
}

// One full text for each of these words. The words left out, such as save or rate, have the same
// member names as share or download and are checked by name in the next test.
INSTANTIATE_TEST_SUITE_P(
    Words, ActionTableTest,
    ::testing::Values(
        ActionCase{"login",
                   "{\"action\":\"login\",\"product\":\"\",\"result\":\"\","
                   "\"session_id\":\"\"," +
                       std::string(kStamp) + ",\"user_id\":\"\",\"version\":\"1.0.0.1\"}\n"},
        ActionCase{"logout",
                   "{\"action\":\"logout\",\"param\":\"pz,,xxxxxx\",\"product\":\"\","
                   "\"result\":\"\",\"session_id\":\"\"," +
                       std::string(kStamp) + ",\"user_id\":\"\"}\n"},
        ActionCase{"enter", Simple("enter", "\"module\":\"\",")},
        ActionCase{"quit", Simple("quit", "\"module\":\"\",")},
        ActionCase{"trigger", Simple("trigger", "\"module\":\"\",\"param\":\"\",")},
        ActionCase{"share",
                   "{\"action\":\"share\",\"module\":\"\",\"product\":\"\","
                   "\"resource_id\":\"\",\"session_id\":\"\",\"target\":\"\"," +
                       std::string(kStamp) + ",\"user_id\":\"\"}\n"},
        ActionCase{"download",
                   "{\"action\":\"download\",\"module\":\"\",\"product\":\"\","
                   "\"resource_id\":\"\",\"session_id\":\"\"," +
                       std::string(kStamp) + ",\"user_id\":\"\"}\n"},
        ActionCase{"install",
                   "{\"action\":\"install\",\"client_id\":\"\",\"client_version\":\"\","
                   "\"cpu\":\"\",\"disk\":\"\",\"mac\":\"\",\"module\":\"\",\"os\":\"\","
                   "\"product\":\"\",\"ram\":\"\",\"resolution\":\"\","
                   "\"resource_id\":\"\",\"session_id\":\"\"," +
                       std::string(kStamp) + ",\"user_id\":\"\"}\n"}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return info.param.word; });

TEST_F(DispatcherTest, EveryWordReachesItsOwnBuilder) {
  // word -> the keys its record must carry beyond the three that every record has
  const std::map<std::string, std::vector<std::string>> table = {
      {"login", {"result", "version"}},
      {"logout", {"param", "result"}},
      {"enter", {"module"}},
      {"quit", {"module"}},
      {"trigger", {"module", "param"}},
      {"share", {"module", "resource_id", "target"}},
      {"save", {"module", "resource_id", "target"}},
      {"download", {"module", "resource_id"}},
      {"upload", {"module", "resource_id", "target"}},
      {"preview", {"module", "resource_id", "target"}},
      {"comment", {"module", "resource_id", "target"}},
      {"rate", {"module", "resource_id"}},
      {"open", {"module", "resource_id"}},
      {"install",
       {"client_id", "client_version", "cpu", "disk", "mac", "module", "os", "ram", "resolution",
        "resource_id"}}};
  for (const auto& [word, keys] : table) {
    Json::Value record;
    ASSERT_TRUE(Json::Reader().parse(WriteOne(word, {}), record)) << word;
    std::vector<std::string> expected = keys;
    // Together with the row's own keys these make up the complete list, so a surplus member fails
    // as well as a missing one.
    for (const char* always : {"action", "product", "session_id", "timestamp", "user_id"}) {
      expected.push_back(always);
    }
    // getMemberNames returns names in sorted order, so the expected list must be sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(record.getMemberNames(), expected) << word;
    EXPECT_EQ(record["action"].asString(), word);
  }
  // Exactly one record per word; a word written twice would pass the checks in the loop but not
  // this one.
  EXPECT_EQ(store_->texts.size(), table.size());
}

// Words match exactly: another case, a trailing space or an empty word is refused with a single
// logged error.
TEST_F(DispatcherTest, OtherWordsWriteNothing) {
  for (const char* word :
       {"Login", "login ", "", "entry", "favorite", "register", "forbid", "active", "freeze"}) {
    // Emptied for each word, so that the comparison sees only this word's messages.
    sink_.errors.clear();
    WriteOne(word, {{"module", "05112"}});
    EXPECT_EQ(sink_.errors, std::vector<std::string>{"function error"}) << "'" << word << "'";
  }
  EXPECT_TRUE(store_->texts.empty());
}

// The type alone picks the builder: "trigger" still brings its empty "param" although the map
// replaces the action with "x". Keys the builder does not know are added, even the empty one,
// which sorts first.
TEST_F(DispatcherTest, MapEntriesBecomeMembersAndWin) {
  EXPECT_EQ(WriteOne("trigger", {{"module", "05112"},
                                 {"client_id", "C1"},
                                 {"action", "x"},
                                 {"timestamp", "then"},
                                 {"", "nameless"},
                                 {"pz_app", "05"}}),
            "{\"\":\"nameless\",\"action\":\"x\",\"client_id\":\"C1\",\"module\":\"05112\","
            "\"param\":\"\",\"product\":\"\",\"pz_app\":\"05\",\"session_id\":\"\","
            "\"timestamp\":\"then\",\"user_id\":\"\"}\n");
}

// The application name is the first of the comma-separated parts; when it is empty its comma
// stays.
TEST_F(DispatcherTest, LogoutParamWithoutApplicationName) {
  client_.app = "";
  EXPECT_NE(WriteOne("logout", {}).find("\"param\":\",,xxxxxx\""), std::string::npos);
}

TEST_F(DispatcherTest, ValuesAreEscapedOntoOneLineAndUtf8StaysReadable) {
  std::string text = WriteOne("enter", {{"module", "a\"b\\c\nd\te"}, {"user_id", "\xE5\xBC\xA0"}});
  EXPECT_NE(text.find("\"module\":\"a\\\"b\\\\c\\nd\\te\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"user_id\":\"\xE5\xBC\xA0\""), std::string::npos) << text;
  // The first newline is the last character, so the one inside the module value was written as an
  // escape and the record keeps to one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST_F(DispatcherTest, WithoutStoreNothingIsWritten) {
  UsageLogClient bare;
  bare.writeLogWithMap("login", {});  // must not crash
  EXPECT_TRUE(sink_.errors.empty());
}

// 999999 microseconds give .999 and do not round up into the next second; 500 give .000.
TEST(UsageTimestampTest, MillisecondsAreTruncated) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::map<long, std::string> cases = {{0, "2014-05-06T07:08:09.000Z"},
                                             {500, "2014-05-06T07:08:09.000Z"},
                                             {123456, "2014-05-06T07:08:09.123Z"},
                                             {999999, "2014-05-06T07:08:09.999Z"}};
  for (const auto& [micros, text] : cases) {
    // The init-capture makes a copy under the same name, since C++17 does not let a lambda capture
    // a structured binding directly.
    SetUsageClock([micros = micros] { return At(micros); });
    EXPECT_EQ(makeUsageTimestamp(), text);
    // Fixed width: 10 for the date, 1 for T, 8 for the time, 4 for the point and milliseconds, 1
    // for Z.
    EXPECT_EQ(makeUsageTimestamp().size(), 24u);
  }
  SetUsageClock(nullptr);
}

// POSIX zone strings count hours west of UTC, so -8 lies east, and 07:08:09 UTC becomes 15:08:09.
TEST(UsageTimestampTest, LocalTimeNotUtc) {
  ::setenv("TZ", "CST-8", 1);  // eight hours east of UTC
  ::tzset();
  SetUsageClock([] { return At(0); });
  EXPECT_EQ(makeUsageTimestamp(), "2014-05-06T15:08:09.000Z");
  SetUsageClock(nullptr);
}

}  // namespace
}  // namespace eventwell
