// Uploads end to end: the upload tool stand-in posting to a loopback HTTP server and
// reporting through a real hub, and the upload bus client handing a file to the stand-in
// upload service, with its results reaching the hub's peers.
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "fake_host.h"
#include "hub_testkit.h"
#include "machine_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "suite_dir.h"
#include "test_hosts.h"
#include "test_support.h"
#include "uCommUtil.h"
#include "uFileUploader.h"
#include "uUploadCmd.h"

namespace {

// Runs while the program's statics are set up, before main can start a test.
const auto* const kBusPorts = vtest::HoldBusPorts();

using taskverbs::FromUtf8;
using taskverbs::TCmdBase;
using taskverbs::TCmdClassType;
using taskverbs::ToUtf8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The host runs start outside processes: give them longer than the default.
bool WaitUntil(const std::function<bool()>& done) { return tvtest::WaitUntil(done, 60); }

// What the upload server received.
struct Posted {
  // A form field sent twice keeps its last value, because the handler assigns by name.
  std::map<std::string, std::string> fields;
  std::string file_name, file_body, authorization;
};

// Makes a new Handler for each request. The handlers and the test share one State, so what was
// posted can still be read once the server and its handlers are gone.
class Receiver : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  struct State {
    // Guards posts, since the server handles requests on its own threads.
    std::mutex mu;
    std::vector<Posted> posts;
  };
  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new Handler(state_);
  }

 private:
  class Parts : public Poco::Net::PartHandler {
   public:
    explicit Parts(Posted* r) : r_(r) {}
    // The form parser calls this for a part that carries a file name. A disposition of form-data;
    // name="f"; filename="a.png" splits into form-data and two parameters, of which filename is
    // kept. A second file in the same request would overwrite the first.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override {
      std::string disposition;
      Poco::Net::NameValueCollection params;
      Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""), disposition,
                                                params);
      r_->file_name = params.get("filename", "");
      std::ostringstream body;
      Poco::StreamCopier::copyStream(stream, body);
      r_->file_body = body.str();
    }

   private:
    // Not owned: it points at the local Posted in handleRequest, which is declared before the
    // Parts and so outlives it.
    Posted* r_;
  };
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      Posted r;
      Parts parts(&r);
      // The constructor parses the whole body, so the file members of r are filled by Parts before
      // the loop copies the plain fields.
      Poco::Net::HTMLForm form(request, request.stream(), parts);
      for (const auto& [name, value] : form) r.fields[name] = value;
      r.authorization = request.get("Authorization", "");
      {
        // The post is stored before the answer goes out, so a client that has its answer can count
        // on the post being in the list.
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->posts.push_back(r);
      }
      response.setContentType("application/json");
      response.send() << R"({"code":0,"url":"/f/1"})";
    }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_;
};

// Runs a real hub with a page peer connected to it, while commands are executed inside the test
// process. Results reach a test by two routes: hub messages through Messages, and script events
// through events_.
class UploadTest : public tvtest::TempDirTest {
 protected:
  UploadTest() : host_(dir_ / "host", /*with_form=*/true) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    // Set before a test starts a tool, which inherits the environment. The final 1 replaces a port
    // left by an earlier test.
    setenv("PZMC_PORT", std::to_string(hub_.port()).c_str(), 1);
    ASSERT_TRUE(peer_.Start(hub_.url()));
  }
  void TearDown() override {
    // The peer leaves while the hub is still up. This also runs when SetUp stopped early, and
    // Close accepts a peer that was never started.
    peer_.Close();
    hub_.Stop();
  }

  // The page's messages as "<action> <data>" (string data as it is, other data as JSON).
  std::vector<std::string> Messages() {
    // Parses the peer's texts anew on each call. Data "x" under action "a" gives "a x", and data
    // {"n":1} gives a {"n":1}. Texts that do not parse, or lack either member, are passed over.
    std::vector<std::string> messages;
    for (const std::string& text : peer_.Texts()) {
      rapidjson::Document doc;
      doc.Parse(text.c_str());
      if (!doc.IsObject() || !doc.HasMember("action") || !doc.HasMember("data")) continue;
      std::string data;
      if (doc["data"].IsString()) {
        data = doc["data"].GetString();
      } else {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc["data"].Accept(writer);
        data = buffer.GetString();
      }
      messages.push_back(std::string(doc["action"].GetString()) + " " + data);
    }
    return messages;
  }
  // Searches the full list at each poll, so a message that came before the call counts too.
  bool WaitForMessage(const std::string& part) {
    return WaitUntil([&] {
      for (const auto& m : Messages())
        if (m.find(part) != std::string::npos) return true;
      return false;
    });
  }
  // Returns once Execute does; work the command leaves to an outside process may still be running,
  // and tests wait for its messages. An exception passes through to the caller and the command is
  // still freed.
  std::string Exec(TCmdClassType cls, const std::string& args) {
    std::unique_ptr<TCmdBase> cmd(cls->Create(FromUtf8(args)));
    cmd->SetOnInvokeScriptEvent(events_.Hook());
    std::string result = ToUtf8(cmd->Execute());
    EXPECT_FALSE(cmd->IsInCmd());
    return result;
  }

  tvtest::ScopedHost host_;
  pzmc_test::HubProcess hub_;
  tvtest::PagePeer peer_;
  tvtest::EventLog events_;
};

TEST(UploadArgs, TheTokenStaysOffTheCommandLine) {
  tvtest::TempDir dir;
  // A plain TEST has no fixture to set the runtime folder, so it points the variable at its own
  // temporary one.
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  taskverbs::TFileUploader u;
  u.UploadUrl = u"http://h/up";
  u.FilePath = u"/f/a b.pdf";
  u.UserName = u"zhang";
  u.BookCode = u"B1";
  u.BookUnit = u"U1";
  u.Token = u"secret-token";
  u.BookCourse = u"C1";
  u.Metadata = u"{\"k\":\"say \\\"hi\\\"\"}";
  u.ResType = u"1";
  u.ResSource = u"2";
  u.ReserveData = u"r";
  // The file must be written first, because PushoraArgs takes its path and puts that on the
  // command line in place of the token.
  const std::string token_file = taskverbs::TFileUploader::WriteTokenFile(u.Token);
  ASSERT_FALSE(token_file.empty());
  EXPECT_EQ(tvtest::ReadFile(token_file), "secret-token");
  // The comparison is exact, so a single permission bit for group or others fails it.
  EXPECT_EQ(std::filesystem::status(token_file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The path with a space and the JSON with quotes each stay one element, as this is an argument
  // vector and not a shell line.
  const auto args = u.PushoraArgs("77", token_file);
  EXPECT_THAT(args,
              ElementsAre("-h", "77", "-d", "http://h/up", "-s", "/f/a b.pdf", "-n", "zhang", "-c",
                          "B1", "-u", "U1", "--token-file", token_file, "-k", "C1", "-m",
                          "{\"k\":\"say \\\"hi\\\"\"}", "-r", "1", "-f", "2", "-o", "r"));
  for (const auto& a : args) EXPECT_EQ(a.find("secret-token"), std::string::npos);
}

TEST_F(UploadTest, ThroughTheUploadTool) {
  auto state = std::make_shared<Receiver::State>();
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
  // read back for the URL.
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  const uint16_t port = socket.address().port();
  // The server takes over the factory and the parameters made with new here.
  Poco::Net::HTTPServer server(new Receiver(state), socket, new Poco::Net::HTTPServerParams);
  server.start();
  std::filesystem::create_symlink(vtest::SuiteDir() + "/plugins/62/bin/pushora",
                                  host_.bin_dir() + "pushora");
  tvtest::WriteFile(dir_ / "page 1.png", "PNGDATA");

  // Holds the members both calls share, without braces, so that each call can add its own
  // filepath. The filename member differs from the name on disk, which is the one the server is
  // expected to see.
  const std::string base =
      R"("uploadurl":"http://127.0.0.1:)" + std::to_string(port) +
      R"(/upload","id":"u1","filename":"page \"1\".png","account":"zhang","bookcode":"B1",)"
      R"("unit":"U1","token":"tok-123","course":"C1","restype":"img","ressource":"book",)"
      R"("reservedata":"","metadata":"{\"title\":\"a \\\"b\\\"\"}")";
  // A file that is not there: nothing starts.
  EXPECT_EQ(Exec(taskverbs::TCmdUpload::Class(),
                 "{" + base + R"(,"filepath":")" + dir_ / "none.png" + "\"}"),
            "");
  EXPECT_EQ(Exec(taskverbs::TCmdUpload::Class(),
                 "{" + base + R"(,"filepath":")" + dir_ / "page 1.png" + "\"}"),
            "");
  // Exec came back before the upload was over, so the test waits for the tool's final report
  // before it stops the server.
  ASSERT_TRUE(WaitForMessage("\"status\":\"done\""));
  server.stopAll(true);

  // One post also shows that the call with the missing file sent nothing.
  ASSERT_EQ(state->posts.size(), 1u);
  const Posted& got = state->posts[0];
  EXPECT_EQ(got.file_body, "PNGDATA");
  EXPECT_EQ(got.file_name, "page 1.png");
  EXPECT_EQ(got.authorization, "Bearer tok-123");
  EXPECT_EQ(got.fields.at("account"), "zhang");
  EXPECT_EQ(got.fields.at("metadata"), "{\"title\":\"a \\\"b\\\"\"}");
  EXPECT_EQ(got.fields.at("ressource"), "book");

  // The host turns the tool's reports into "taskverbs_uploadcallback" calls.
  for (const auto& m : Messages())
    if (m.rfind("uploadcallback ", 0) == 0)
      Exec(taskverbs::TCmdUploadCallback::Class(), m.substr(15));
  // The 15 characters cut off above are "uploadcallback" and its space, so the command got the
  // bare data.
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], HasSubstr(R"(\"evt\":\"uploadcallback\",\"data\":\"{\"file\":)"));
  EXPECT_THAT(events[1], HasSubstr(R"(\"status\":\"done\",\"progress\":100,\"answer\":)"));
  // No token file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "run/vantrel"))
    EXPECT_EQ(entry.path().filename().string().find("pushora-token"), std::string::npos);
}

TEST_F(UploadTest, ThroughTheUploadBus) {
  platform::ProcessHandle service;
  std::string error;
  ASSERT_TRUE(platform::CreateProcess(vtest::SuiteDir() + "/tools/UploadService",
                                      {"--dest", dir_ / "uploaded"}, {}, &service, &error))
      << error;
  tvtest::WriteFile(dir_ / "doc.bin", std::string(100000, 'd'));
  // The page names the file and its parameters; the module adds the method. The service
  // may not be on the bus yet: a request it never took comes back with code 1 and is sent
  // again.
  auto count = [&](const std::string& prefix) {
    // Adds 1 for each message that starts with the prefix: rfind from position 0 can match at the
    // front alone.
    size_t n = 0;
    for (const auto& m : Messages()) n += m.rfind(prefix, 0) == 0;
    return n;
  };
  bool done = false;
  for (int attempt = 0; attempt < 20 && !done; ++attempt) {
    // Counted before sending, so that old refusals do not end the wait. With two seen so far, the
    // wait ends at the third, or at a message with code 4.
    const size_t refused = count("upload uploaddllcall|1|");
    EXPECT_EQ(Exec(taskverbs::TCmdUploadByDll::Class(), dir_ / "doc.bin" + "|name=doc.bin|extra"),
              "");
    EXPECT_TRUE(taskverbs::UploadModuleReady());
    if (!WaitUntil([&] {
          return count("upload uploaddllcall|4|") > 0 || count("upload uploaddllcall|1|") > refused;
        }))
      break;
    done = count("upload uploaddllcall|4|") > 0;
  }
  // The service is stopped before the ASSERT, which would otherwise leave the test with the
  // process still running.
  platform::TerminateProcess(service.pid);
  platform::WaitForProcess(service, 5000);
  ASSERT_TRUE(done);
  const auto messages = Messages();
  bool accepted = false;
  for (const auto& m : messages)
    if (m.rfind("upload uploaddllcall|3|", 0) == 0) {
      accepted = true;
      EXPECT_THAT(m, HasSubstr("method=pan.file.add&version=1.0&format=json&name=doc.bin"));
    }
  // Without this, a run with no code 3 message would pass with its parameters unchecked.
  EXPECT_TRUE(accepted);
  // Fewer than two items: thrown, after the one-time start of the bus client.
  std::unique_ptr<TCmdBase> one(taskverbs::TCmdUploadByDll::Class()->Create(u"only"));
  EXPECT_ANY_THROW(one->Execute());
}

TEST_F(UploadTest, UploadCallbackRelaysItsArgument) {
  // The quote gains a backslash and the slash becomes \/ in the event, while the command's own
  // result stays empty.
  EXPECT_EQ(Exec(taskverbs::TCmdUploadCallback::Class(), R"(a"b/c)"), "");
  EXPECT_THAT(events_.Events(),
              ElementsAre(R"({\"evt\":\"uploadcallback\",\"data\":\"a\"b\/c\"})"));
  // The JSON has an uploadurl but no other member, and Execute must throw rather than return an
  // empty result.
  std::unique_ptr<TCmdBase> missing(
      taskverbs::TCmdUpload::Class()->Create(u"{\"uploadurl\":\"http://x\"}"));
  EXPECT_ANY_THROW(missing->Execute());
}

}  // namespace
