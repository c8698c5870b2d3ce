// The exports against a scripted service end on the bus's real ports.
#include "Sendling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BusEndpoint.h"
#include "BusEnvelope.h"
#include "BusRegistry.h"
#include "machine_lock.h"
#include "platform/clock.h"
#include "recorder.h"

namespace sendling {
namespace {

// Initialised before main, so the hold is taken before the first test runs.
const auto* const kBusPorts = vtest::HoldBusPorts();

constexpr char kService[] = "KelmBook2_Upload_EF4D72D0";
constexpr char kClient[] = "KelmBook2_Client_C6B29C9D";

// The optional keeps a null pointer from the callback apart from an empty text, and Answers relies
// on that difference.
struct Call {
  int code;
  std::optional<std::string> json;
  bool operator==(const Call& o) const { return code == o.code && json == o.json; }
};

// Google Test uses this operator to print the calls when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.code << " " << (c.json ? *c.json : "null");
}

// Callbacks are plain C functions, so what they see goes to a process-wide recorder.
class Recorder : public vtest::Recorder<Call> {
 public:
  void Add(int code, const char* json) {
    // The text is copied here, so nothing depends on the callback's pointer after it returns.
    vtest::Recorder<Call>::Add({code, json ? std::optional<std::string>(json) : std::nullopt});
  }
  std::vector<Call> Calls() { return All(); }
  // Leaves out the bus's "no service" reports, which come whenever the client starts over.
  std::vector<Call> Answers() {
    std::vector<Call> answers;
    for (const Call& c : Calls()) {
      if (c.json) answers.push_back(c);
    }
    return answers;
  }
};

// Two recorders let a test see which of two callbacks was called. Both outlive the single test, so
// SetUp empties them.
Recorder g_first;
Recorder g_second;
void FirstCallback(int code, const char* json) { g_first.Add(code, json); }
void SecondCallback(int code, const char* json) { g_second.Add(code, json); }

bool Has(const std::vector<Call>& calls, const Call& wanted) {
  for (const Call& c : calls) {
    if (c == wanted) return true;
  }
  return false;
}

// A service end driven by its own registry and worker: replies to requests by their file
// name and publishes what the test hands it.
class ScriptedService {
 public:
  ScriptedService() : registry_([this](const BusEvent& e) { OnEvent(e); }) {
    registry_.SetClientName("");
    registry_.Start();
    // The exports take no port argument, so this end has to sit on the fixed base 1627 for them to
    // find it. "service" is the key under which Publish reaches this endpoint again.
    auto endpoint = std::make_unique<BusEndpoint>(kRoleService, kService, 1627);
    registry_.Register("service", endpoint);
  }
  // Stopping in the destructor's body comes while the members that OnEvent uses still exist.
  ~ScriptedService() { registry_.Stop(); }

  // The lock is needed because the test thread fills the table while OnEvent may be reading it for
  // a request.
  void ReplyTo(const std::string& filename, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[filename] = reply;
  }
  // An empty "to" addresses every client.
  void Publish(const std::string& to, const std::string& text) {
    registry_.PostRequest(to, text, "service");
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void OnEvent(const BusEvent& e) {
    // Only an event with room for a reply is a request; the endpoint's other events are ignored.
    if (e.code != kEventData || !e.reply_length) return;
    BusEnvelope request;
    request.FromText(e.text, e.length);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request.Get("filename"));
    // An unknown file name yields an empty string here, which makes the endpoint send its default
    // reply. reply_length comes in as the room in the buffer and goes out as the number of bytes
    // written, so the two-megabyte "deep" reply is cut to the 4096 bytes of the endpoint's buffer.
    const std::string reply = replies_[request.Get("filename")];
    *e.reply_length = std::min(reply.size(), *e.reply_length);
    reply.copy(e.reply, *e.reply_length);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> requests_;
  // Declared last, so it is built after the mutex and the containers its handler uses, and
  // destroyed before them.
  BusRegistry registry_;
};

// Two megabytes of one opening bracket: a parser that recursed per level would overflow.
std::string Deep(char bracket) { return std::string(2 << 20, bracket); }

std::string Status(const std::map<std::string, std::string>& entries) {
  // Values are set as strings because the reader skips entries of other JSON types.
  BusEnvelope envelope(kEnvelopeStatus);
  for (const auto& e : entries) envelope.Set(e.first, e.second);
  std::string text;
  envelope.ToText(&text);
  return text;
}

class SendlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_first.Clear();
    g_second.Clear();
  }
  void TearDown() override {
    // Runs even when an ASSERT has ended the test early. A worker left running would make the next
    // test's KelmUmInitialize return -1.
    KelmUmTerminate();
    platform::ResetTestClock();
  }
};

TEST_F(SendlingTest, NothingIsSentBeforeInitializeAndTerminateWithoutWorkerIsZero) {
  EXPECT_EQ(KelmUmTerminate(), 0);
  // Upload returns 0 whether or not the request was taken, so only the callback tells what became
  // of it.
  EXPECT_EQ(KelmUmUpload("before.txt", "p"), 0);
  EXPECT_EQ(KelmUmUpload(nullptr, nullptr), 0);
  ASSERT_EQ(KelmUmInitialize(0, FirstCallback), 0);
  EXPECT_EQ(KelmUmUpload("after.txt", "p"), 0);
  // No service runs: the request expires and comes back; the one before was never queued.
  ASSERT_TRUE(g_first.WaitFor([](const std::vector<Call>& calls) {
    return Has(calls, {1, R"({"filename":"after.txt","params":"p"})"});
  }));
  // Comparing the whole list also proves that "before.txt" never came back.
  EXPECT_EQ(g_first.Answers(),
            (std::vector<Call>{{1, R"({"filename":"after.txt","params":"p"})"}}));
  // 258 when the worker's last pass outlasts the 200 ms wait, as on a loaded machine.
  EXPECT_THAT(KelmUmTerminate(), ::testing::AnyOf(0, 258));
  EXPECT_EQ(KelmUmUpload("terminated.txt", "p"), 0);
}

TEST_F(SendlingTest, WithoutServiceTheUploadExpiresAndTheBusReportsFailure) {
  ASSERT_EQ(KelmUmInitialize(0, FirstCallback), 0);
  KelmUmUpload("C:\\books\\a \"1\".mp3", "method=pan.file.add&x=1");
  // An expired upload comes back as code 1 with its own file name and parameters. The comparison
  // is on exact text, so backslashes and quotes must be escaped as JSON wants, while "&" and "="
  // stay as they are.
  ASSERT_TRUE(g_first.WaitFor([](const std::vector<Call>& calls) {
    return Has(calls,
               {1, R"({"filename":"C:\\books\\a \"1\".mp3","params":"method=pan.file.add&x=1"})"});
  }));
  // After all ten ports the endpoint gives up for this round and says so.
  ASSERT_TRUE(g_first.WaitFor([](const std::vector<Call>& calls) {
    return Has(calls, {1, std::nullopt});
  }));
}

TEST_F(SendlingTest, SecondInitializeFailsAndKeepsTheFirstCallback) {
  ASSERT_EQ(KelmUmInitialize(0, FirstCallback), 0);
  EXPECT_EQ(KelmUmInitialize(0, SecondCallback), -1);
  KelmUmUpload("one.txt", "");
  ASSERT_TRUE(g_first.WaitFor([](const std::vector<Call>& calls) {
    return Has(calls, {1, R"({"filename":"one.txt","params":""})"});
  }));
  // Looked at only after the first callback has had its answer; an earlier look would find this
  // recorder empty in any case.
  EXPECT_TRUE(g_second.Calls().empty());
}

TEST_F(SendlingTest, ResultsAndStatusesBecomeTheirCallbackCodes) {
  // A frozen clock keeps every request and publication within its deadline however slowly
  // the machine runs, so the order below is the bus's own.
  platform::SetTestClock(1000, platform::UnixTimeMs());
  ScriptedService service;
  // A result with success "1" becomes code 3 with its id, and "0" becomes code 2 without one.
  // Another value, as in r3, is not reported, nor is a status envelope sent as a reply, as in r5.
  service.ReplyTo("r1", R"({"_t":3,"_p":{"filename":"a","params":"b","success":"1","id":"7"}})");
  service.ReplyTo("r2", R"({"_t":3,"_p":{"filename":"a","params":"b","success":"0"}})");
  service.ReplyTo("r3", R"({"_t":3,"_p":{"filename":"a","params":"b","success":"2"}})");
  service.ReplyTo("r4", "");  // default reply: nothing to report
  service.ReplyTo("r5", R"({"_t":2,"_p":{"id":"1","stat":"7"}})");
  service.ReplyTo("deep", R"({"_t":3,"_p":{"filename":)" + Deep('['));  // refused, no crash
  // The id "x" has no digits and is reported as 0. This reply comes last, so its arrival shows
  // that the silent ones before it have been dealt with.
  service.ReplyTo("r6", R"({"_t":3,"_p":{"filename":"end","params":"","success":"1","id":"x"}})");
  ASSERT_EQ(KelmUmInitialize(0, FirstCallback), 0);
  for (const char* name : {"r1", "r2", "r3", "r4", "r5", "deep", "r6"}) KelmUmUpload(name, "q");
  ASSERT_TRUE(g_first.WaitFor([](const std::vector<Call>& calls) {
    return Has(calls, {3, R"({"id":0,"filename":"end","params":""})"});
  }));
  // Each request arrives once and in order, also those whose replies lead to no callback.
  EXPECT_EQ(service.Requests(),
            (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5", "deep", "r6"}));
  EXPECT_EQ(g_first.Answers(), (std::vector<Call>{
                                   {3, R"({"id":7,"filename":"a","params":"b"})"},
                                   {2, R"({"filename":"a","params":"b"})"},
                                   {3, R"({"id":0,"filename":"end","params":""})"},
                               }));

  // Publications: wait until the subscription carries them, then a table in one go.
  ASSERT_TRUE(g_first.WaitFor([&](const std::vector<Call>& calls) {
    // ZeroMQ drops a publication nobody has subscribed to yet, so each check that finds no answer
    // sends another probe. The id 1000 is not used in the table below, which keeps late probes
    // recognisable.
    if (Has(calls, {8, R"({"id":1000})"})) return true;
    service.Publish(kClient, Status({{"id", "1000"}, {"stat", "8"}}));
    return false;
  }));
  struct Case {
    std::string to;
    std::string text;
    std::optional<Call> call;
  };
  // The stat value becomes the callback code, and only 4 to 8 are reported here. "persent" is
  // passed on with 6 only, and left out if missing; "data" goes with 4 and 5, as an empty string
  // if missing. So stat 8 with "persent" gives just the id, and 9 gives no call.
  const Case cases[] = {
      {kClient, Status({{"id", "12"}, {"persent", "40"}, {"stat", "6"}}),
       Call{6, R"({"id":12,"persent":40})"}},
      {kClient, Status({{"id", "12"}, {"persent", "40"}, {"stat", "9"}}), std::nullopt},
      {kClient, Status({{"id", "3"}, {"stat", "6"}}), Call{6, R"({"id":3})"}},
      {kClient, Status({{"id", "5"}, {"stat", "4"}, {"data", "http://x/y?a=\"1\""}}),
       Call{4, R"({"id":5,"data":"http://x/y?a=\"1\""})"}},
      {kClient, Status({{"id", "5"}, {"stat", "5"}}), Call{5, R"({"id":5,"data":""})"}},
      {kClient, Status({{"id", "abc"}, {"stat", "7"}}), Call{7, R"({"id":0})"}},
      {kClient, Status({{"id", "8"}, {"stat", "8"}, {"persent", "1"}}), Call{8, R"({"id":8})"}},
      {kClient, Status({{"id", "8"}, {"stat", "3"}}), std::nullopt},
      {kClient, R"({"_t":3,"_p":{"filename":"a","params":"b","success":"1","id":"7"}})",
       std::nullopt},
      {kClient, "not json", std::nullopt},
      {kClient, Deep('['), std::nullopt},
      {kClient, R"({"_t":2,"_p":{"id":"9","stat":"7","x":)" + Deep('{'), std::nullopt},
      {kClient, "", std::nullopt},
      {"SomeOtherClient", Status({{"id", "66"}, {"stat", "7"}}), std::nullopt},
      {"", Status({{"id", "77"}, {"stat", "7"}}), Call{7, R"({"id":77})"}},
      {kClient, Status({{"id", "4294967295"}, {"persent", "100"}, {"stat", "6"}}),
       Call{6, R"({"id":4294967295,"persent":100})"}},
  };
  // The recorder is not cleared after the replies and probes, so their number marks where the
  // table's calls begin.
  const size_t before = g_first.Answers().size();
  std::vector<Call> expected;
  for (const Case& c : cases) {
    service.Publish(c.to, c.text);
    if (c.call) expected.push_back(*c.call);
  }
  // Late probes could fill up the count by themselves, so the last expected call must be there
  // too. Its id, 4294967295, occurs once in the table.
  ASSERT_TRUE(g_first.WaitFor([&](const std::vector<Call>&) {
    return g_first.Answers().size() >= before + expected.size() &&
           Has(g_first.Answers(), expected.back());
  }));
  std::vector<Call> got = g_first.Answers();
  got.erase(got.begin(), got.begin() + before);
  // Probes still in flight when the subscription came up may trail in first.
  while (!got.empty() && got.front() == Call{8, R"({"id":1000})"}) got.erase(got.begin());
  // The silent rows stand before the last one, so a call wrongly made for one of them would show
  // up here as an extra entry.
  EXPECT_EQ(got, expected);
}

TEST_F(SendlingTest, TerminateThenInitializeRegistersAgain) {
  ASSERT_EQ(KelmUmInitialize(0, FirstCallback), 0);
  EXPECT_THAT(KelmUmTerminate(), ::testing::AnyOf(0, 258));
  // Calling it again with the worker already told to stop must do no harm.
  EXPECT_THAT(KelmUmTerminate(), ::testing::AnyOf(0, 258));
  ASSERT_EQ(KelmUmInitialize(0, SecondCallback), 0);
  KelmUmUpload("again.txt", "p");
  ASSERT_TRUE(g_second.WaitFor([](const std::vector<Call>& calls) {
    // With no service running the upload expires, and its return through the second recorder shows
    // that the new callback has replaced the old one.
    return Has(calls, {1, R"({"filename":"again.txt","params":"p"})"});
  }));
}

}  // namespace
}  // namespace sendling
