// The uploader and the UploadSvc client against real servers on loopback ports.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "Config.h"
#include "TestSupport.h"
#include "UpLoader.h"
#include "UploadClient.h"
#include "UploadTestServer.h"
#include "UsageKeys.h"

namespace eventwell {
namespace {

using eventwell_test::Eventually;
using eventwell_test::ReadFile;
using eventwell_test::RecordFile;
using eventwell_test::SilentServer;
using eventwell_test::TempDir;
using eventwell_test::ThriftTestServer;
using eventwell_test::UnansweredListener;
using eventwell_test::UploadService;
using eventwell_test::WriteFile;

// Returns the "n" field of each record in a batch, so tests can compare order and completeness
// without comparing the JSON text.
std::vector<std::string> NumbersIn(const std::string& batch) {
  Json::Value records;
  EXPECT_TRUE(Json::Reader().parse(batch, records)) << batch;
  std::vector<std::string> numbers;
  for (const Json::Value& record : records) numbers.push_back(record["n"].asString());
  return numbers;
}

// Shortens a saved position to "file:line", such as "pz.1:53". Text that does not parse, as before
// the first commit, gives "none".
std::string LineNumberIn(const std::string& position_text) {
  Json::Value position;
  if (!Json::Reader().parse(position_text, position)) return "none";
  return position["filename"].asString() + ":" + position["lineno"].asString();
}

// Runs an UpLoader on its own thread, as a background worker, over record files in a temporary
// folder. Tests follow its progress from outside through the position file and the batches the
// server received.
class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(records_.c_str(), 0775);
    Config& config = Config::Instance();
    config.Reset();
    config.Set(kStorageBaseDir, records_);
    config.Set(kStorageNextPosition, position_file_);
    // Together with the batch size of 50 below, this determines the batch sizes and line numbers
    // the tests expect.
    config.Set(kUploadTimeInterval, "0");
    config.Set(kUploadLogNumber, "50");
  }
  // Also runs after a failed ASSERT has left the test early. Destroying a thread that was never
  // joined would end the whole process.
  void TearDown() override { StopUploader(); }

  void StartUploader(int port) {
    uploader_ = std::make_unique<UpLoader>(0, "127.0.0.1", port, "svc", &Config::Instance(), "pz.");
    thread_ = std::thread(&UpLoader::Run, uploader_.get());
  }
  // Stop comes first because join waits for Run to return, and the uploader is freed last because
  // Run uses it through a raw pointer. A second call, as from TearDown, finds no uploader and does
  // nothing.
  void StopUploader() {
    if (!uploader_) return;
    uploader_->Stop();
    thread_.join();
    uploader_.reset();
  }
  std::string Position() { return LineNumberIn(ReadFile(position_file_)); }

  TempDir temp_;
  std::string records_ = temp_.Path("records/");
  std::string position_file_ = temp_.Path("position.json");
  std::unique_ptr<UpLoader> uploader_;
  std::thread thread_;
};

// 120 records in batches of 50 give 50, 50 and 20.
TEST_F(UploaderTest, SendsBatchesAndAdvancesThePosition) {
  WriteFile(records_ + "pz.1", RecordFile(0, 120));  // three header lines first
  WriteFile(records_ + "pz.2", "");
  auto service = std::make_shared<UploadService>();
  std::vector<std::string> position_seen;
  // Runs while the uploader waits for its answer, so it records the position as it stood before
  // this batch was acknowledged.
  service->on_upload = [&](const std::string&, int) {
    position_seen.push_back(Position());
    return std::string("success");
  };
  ThriftTestServer server(service);
  StartUploader(server.port());

  // Waits for the position rather than for the third batch, because the position is saved after
  // the server has answered.
  ASSERT_TRUE(Eventually([&] { return Position() == "pz.2:0"; })) << Position();
  StopUploader();

  std::vector<std::string> batches = service->Batches();
  ASSERT_EQ(batches.size(), 3u);
  std::vector<std::string> all;
  std::vector<size_t> sizes;
  for (const std::string& batch : batches) {
    std::vector<std::string> numbers = NumbersIn(batch);
    sizes.push_back(numbers.size());
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
  for (int i = 0; i < 120; ++i) EXPECT_EQ(all[i], std::to_string(i));
  EXPECT_EQ(position_seen, (std::vector<std::string>{"none", "pz.1:53", "pz.1:103"}));
}

TEST_F(UploaderTest, FailedUploadKeepsThePositionAndRetries) {
  WriteFile(records_ + "pz.1", RecordFile(0, 10));
  WriteFile(records_ + "pz.2", "");
  auto service = std::make_shared<UploadService>();
  std::vector<std::string> position_seen;
  service->on_upload = [&](const std::string&, int call) {
    position_seen.push_back(Position());
    // Calls count from 1, so the first two are refused and the third succeeds.
    return std::string(call < 3 ? "failed" : "success");
  };
  ThriftTestServer server(service);
  StartUploader(server.port());

  ASSERT_TRUE(Eventually([&] { return Position() == "pz.2:0"; })) << Position();
  StopUploader();
  std::vector<std::string> batches = service->Batches();
  ASSERT_EQ(batches.size(), 3u);
  // The same ten records are sent again unchanged, since a refused batch must neither be skipped
  // nor cut.
  EXPECT_EQ(batches[0], batches[1]);
  EXPECT_EQ(batches[1], batches[2]);
  EXPECT_EQ(NumbersIn(batches[0]).size(), 10u);
  EXPECT_EQ(position_seen, (std::vector<std::string>{"none", "none", "none"}));
}

// Three records are fewer than a batch of 50 but are sent anyway, because pz.2 exists and pz.1 is
// therefore complete.
TEST_F(UploaderTest, StopEndsACallToASilentServer) {
  WriteFile(records_ + "pz.1", RecordFile(0, 3));
  WriteFile(records_ + "pz.2", "");
  SilentServer server;
  StartUploader(server.port());  // default time-outs: long
  // Makes sure the call is under way, so that Stop has to break off a blocked request and not an
  // idle uploader.
  server.WaitForRequest();
  StopUploader();  // returns once the blocked call is broken off
  // The batch was sent but never acknowledged, so no position may be saved.
  EXPECT_EQ(Position(), "none");
}

TEST(UploadClientTest, AnswersOfTheService) {
  auto service = std::make_shared<UploadService>();
  // With an echo, the text passed to Upload is also the server's answer. Only the exact word
  // "success" counts as acceptance.
  service->on_upload = [](const std::string& batch, int) { return batch; };  // echo
  ThriftTestServer server(service);
  UploadClient client("127.0.0.1", server.port(), "svc");
  EXPECT_TRUE(client.TestConnect());
  EXPECT_TRUE(client.Upload("success"));
  EXPECT_FALSE(client.Upload("failed"));
  EXPECT_FALSE(client.Upload("accepted"));
  EXPECT_FALSE(client.Upload(""));
  service->test_connect_answer = "";
  EXPECT_FALSE(client.TestConnect());  // an empty answer counts as unreachable
}

TEST(UploadClientTest, RefusedConnectionFails) {
  int port;
  {
    SilentServer closed;  // its port is free again once it is gone
    port = closed.port();
  }
  UploadClient client("127.0.0.1", port, "svc", UploadTimeouts{2000, 2000, 2000});
  EXPECT_FALSE(client.TestConnect());
  EXPECT_FALSE(client.Upload("[]"));
}

// The server takes the request and never replies. The limit of 300 milliseconds keeps both calls
// short.
TEST(UploadClientTest, SilentServerTimesOut) {
  SilentServer server;
  UploadClient client("127.0.0.1", server.port(), "svc", UploadTimeouts{2000, 2000, 300});
  EXPECT_FALSE(client.TestConnect());
  EXPECT_FALSE(client.Upload("[{}]"));
}

// The connect limit is 120000 milliseconds, so an early return can only come from Interrupt.
// Upload blocks, which is why it needs a thread of its own.
TEST(UploadClientTest, InterruptEndsAConnectThatNeverCompletes) {
  UnansweredListener server;
  UploadClient client("127.0.0.1", server.port(), "svc", UploadTimeouts{120000, 2000, 2000});
  std::atomic<bool> returned{false};
  std::thread call([&] {
    client.Upload("[{}]");
    returned = true;
  });
  // Interrupting before the connect is pending would test a different case.
  ASSERT_TRUE(Eventually([&] { return server.HasWaitingConnect(); }));
  const auto interrupted_at = std::chrono::steady_clock::now();
  client.Interrupt();
  // Far below the two minutes the connect would otherwise take.
  EXPECT_TRUE(Eventually([&] { return returned.load(); }, std::chrono::seconds(30)));
  call.join();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted_at, std::chrono::seconds(30));
  EXPECT_FALSE(client.TestConnect());  // and every later call fails at once
}

// The request is checked byte by byte as it arrives at a raw socket. No answer comes, so Upload
// gives up after its short limit and the captured text is examined afterwards.
TEST(UploadClientTest, RequestHeaderLines) {
  SilentServer server;
  UploadClient client("127.0.0.1", server.port(), "/a/b/", UploadTimeouts{2000, 2000, 300});
  client.Upload("[{\"action\":\"login\"}]");
  std::string request = server.WaitForRequest();
  size_t header_end = request.find("\r\n\r\n");
  ASSERT_NE(header_end, std::string::npos);
  // The 4 skips the blank line that ends the headers. The body's size must then match the
  // Content-Length sent.
  std::string body = request.substr(header_end + 4);
  EXPECT_EQ(request.substr(0, header_end + 4),
            "POST /a/b/upload_log HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "Content-Type: application/x-thrift\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Accept: application/x-thrift\r\n"
                "client_version: 1.0.0\r\n"
                "User-Agent: Thrift/1.0.0-dev (C++/THttpClient)\r\n"
                "\r\n");
  // Strict binary protocol, version 1, a CALL of upload_log carrying the batch.
  ASSERT_GE(body.size(), 4u);
  // The length is given because the bytes contain a zero, which would otherwise end the string
  // after two characters.
  EXPECT_EQ(body.substr(0, 4), std::string("\x80\x01\x00\x01", 4));
  EXPECT_NE(body.find("upload_log"), std::string::npos);
  EXPECT_NE(body.find("[{\"action\":\"login\"}]"), std::string::npos);
}

}  // namespace
}  // namespace eventwell
