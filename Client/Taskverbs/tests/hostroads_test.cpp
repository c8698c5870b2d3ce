// The stand-in host runs the database, download, upload and callback commands end to end:
// its own copy of the suite in a temporary folder, a real hub for the tools' reports, and
// loopback HTTP servers for the transfers.
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "hub_testkit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

bool WaitUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Serves GET bodies by path and records POSTed multipart bodies.
class Server : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  struct State {
    std::mutex mu;
    std::map<std::string, std::string> bodies;
    std::vector<std::string> posted;  // "<fields as k=v;>|<file body>"
  };
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new Handler(state_);
  }

 private:
  class Parts : public Poco::Net::PartHandler {
   public:
    void handlePart(const Poco::Net::MessageHeader&, std::istream& stream) override {
      std::ostringstream body;
      Poco::StreamCopier::copyStream(stream, body);
      file = body.str();
    }
    std::string file;
  };
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      if (request.getMethod() == "POST") {
        Parts parts;
        Poco::Net::HTMLForm form(request, request.stream(), parts);
        std::string fields;
        for (const auto& [k, v] : form) fields += k + "=" + v + ";";
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->posted.push_back(fields + "|" + parts.file);
        response.send() << "ok";
        return;
      }
      std::string path = request.getURI().substr(0, request.getURI().find('?'));
      std::string body;
      {
        std::lock_guard<std::mutex> lock(state_->mu);
        auto it = state_->bodies.find(path);
        if (it == state_->bodies.end()) {
          response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
          response.send();
          return;
        }
        body = it->second;
      }
      response.setContentLength(static_cast<std::streamsize>(body.size()));
      response.send() << body;
    }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_;
};

class HostRoadsTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    const char* suite_env = std::getenv("VANTREL_SUITE_DIR");
    ASSERT_NE(suite_env, nullptr);
    const fs::path real(suite_env);
    suite_ = dir_ / "suite";
    // The host's own copy (it finds the module and its files beside itself), the suite's
    // libraries, and the outside tools where the module starts them.
    fs::create_directories(suite_ + "/plugins/62/bin/tools");
    fs::copy_file(real / "BookHost", suite_ + "/BookHost");
    for (const auto& entry : fs::directory_iterator(real))
      if (entry.path().extension() == ".so")
        fs::create_symlink(entry.path(), suite_ + "/" + entry.path().filename().string());
    fs::create_symlink(real / "plugins/62/bin/tools/fetchora",
                       suite_ + "/plugins/62/bin/tools/fetchora");
    fs::create_symlink(real / "plugins/62/bin/pushora", suite_ + "/plugins/62/bin/pushora");

    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    setenv("PZMC_PORT", std::to_string(hub_.port()).c_str(), 1);
    client_ = std::make_unique<PZmcc::PZmcClient>(nullptr, nullptr);
    client_->SetHandlers([this](const char* text) { OnHub(text); }, nullptr);
    ASSERT_EQ(client_->Open(hub_.url().c_str()), PZMC_OK);
    ASSERT_EQ(client_->Register("eb", getpid()), PZMC_OK);
    ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }));

    state_ = std::make_shared<Server::State>();
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    port_ = socket.address().port();
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Server(state_), socket,
                                                      new Poco::Net::HTTPServerParams);
    server_->start();
  }
  void TearDown() override {
    if (server_) server_->stopAll(true);
    if (client_) client_->Close();
    hub_.Stop();
  }

  void OnHub(const char* text) {
    rapidjson::Document doc;
    doc.Parse(text);
    std::string line = "?";
    if (doc.IsObject() && doc.HasMember("action") && doc.HasMember("data")) {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      doc["data"].Accept(writer);
      line = std::string(doc["action"].GetString()) + " " + buffer.GetString();
    }
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(line);
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  bool WaitForMessage(const std::string& part) {
    return WaitUntil([&] {
      for (const auto& m : Messages())
        if (m.find(part) != std::string::npos) return true;
      return false;
    });
  }

  std::vector<std::string> Host(const std::string& script) {
    tvtest::WriteFile(dir_ / "script.txt", script);
    const std::string command = "'" + suite_ + "/BookHost' --script '" + dir_ / "script.txt" + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe) pclose(pipe);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::string suite_;
  pzmc_test::HubProcess hub_;
  std::unique_ptr<PZmcc::PZmcClient> client_;
  std::shared_ptr<Server::State> state_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::string> messages_;
};

TEST_F(HostRoadsTest, DatabaseAndCallbackCommands) {
  const std::string db = dir_ / "books.db";
  const std::string other = dir_ / "other.db";
  Sql(db,
      "create table t(id INTEGER, v TEXT);"
      "create table Books(id, title, file, thumbnail, publisher, grade, subject, volumn,"
      " bookCode, license, isNew, showOrder, userId, downloadDate, fileSize)");
  Sql(other, "create table o(v TEXT)");
  const std::string with_other = R"({"dbfile":")" + other + R"(","sqlstr":)";
  EXPECT_THAT(
      Host("run taskverbs_connectdb " + db + "\n"
           "run taskverbs_execsql insert into t values(1, 'a/b \"q\"')\n"
           "run taskverbs_execsql insert into nowhere values(1)\n"
           "run taskverbs_opensql select * from t\n"
           "run taskverbs_opensqlandgetfirst select v from t\n"
           "run taskverbs_execsqlwithcon " + with_other + R"X("insert into o values('x')"})X" "\n"
           "run taskverbs_opensqlwithcon " + with_other + R"("select v from o"})" "\n"
           "run taskverbs_getfirstwithcon " + with_other + R"("select v from o where 0"})" "\n"
           "run taskverbs_downloadcallback2 "
           R"({"id":"b1","progress":"2","sourcepage":"shelf","file":"books/b.book2",)"
           R"("thumbnail":"","rawData":{"bookCode":"B1","dbpath":")" + db +
           R"(","title":"Chem","publisher":"p","grade":"9","subject":"s","volumn":"1",)"
           R"("license":"L","userId":"u","fileSize":"5"}})" "\n"
           "run taskverbs_getfirstwithcon " R"({"dbfile":")" + db +
           R"(","sqlstr":"select title || ':' || isNew from Books where bookCode = 'B1'"})" "\n"
           "run taskverbs_checkunzip\n"
           "run taskverbs_canceldownload nobody\n"
           "run taskverbs_downloadcallback x|nobody|50|p|1\n"
           "run taskverbs_uploadcallback done|42\n"),
      ElementsAre("result taskverbs_connectdb 1", "result taskverbs_execsql true",
                  "result taskverbs_execsql false",
                  R"(result taskverbs_opensql {"data":[{"id":"1","v":"a\/b \"q\""}]})",
                  R"(result taskverbs_opensqlandgetfirst a/b "q")",
                  "result taskverbs_execsqlwithcon true",
                  R"(result taskverbs_opensqlwithcon {"data":[{"v":"x"}]})",
                  "result taskverbs_getfirstwithcon ", "result taskverbs_downloadcallback2 ",
                  "result taskverbs_getfirstwithcon Chem:1", "result taskverbs_checkunzip 0",
                  "result taskverbs_canceldownload true", "result taskverbs_downloadcallback ",
                  R"(event onClientInvoked {\"evt\":\"uploadcallback\",\"data\":\"done|42\"})",
                  "result taskverbs_uploadcallback "));
}

TEST_F(HostRoadsTest, DownloadToolStartedByTheHost) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->bodies["/f/lesson.pdf"] = std::string(200000, 'p');
    state_->bodies["/t/cover.png"] = "png";
  }
  const std::string arg = R"({"file":")" + Url("/f/lesson.pdf") +
                          R"(","id":"d9","title":"Lesson 1","thumbnail":")" + Url("/t/cover.png") +
                          R"(","photo":")" + Url("/t/none.png") +
                          R"(","savepath":"res/lessons","sourcepage":"reslib"})";
  EXPECT_THAT(Host("run taskverbs_download " + arg + "\n"),
              ElementsAre("result taskverbs_download "));
  // The tool runs on after the host's call and reports to the page through the hub.
  ASSERT_TRUE(WaitForMessage("downloadcallback \"fetchora|d9|100|reslib|"));
  const std::string bin = suite_ + "/plugins/62/bin/";
  EXPECT_EQ(tvtest::ReadFile(bin + "res/lessons/Lesson 1.pdf").size(), 200000u);
  EXPECT_EQ(tvtest::ReadFile(bin + "res/lessons/cover.png"), "png");
  EXPECT_FALSE(fs::exists(bin + "res/lessons/photo.jpg"));
}

TEST_F(HostRoadsTest, UploadToolStartedByTheHost) {
  tvtest::WriteFile(dir_ / "notes.txt", "my notes");
  const std::string arg =
      R"({"uploadurl":")" + Url("/up") + R"(","filepath":")" + dir_ / "notes.txt" +
      R"(","id":"u1","filename":"notes.txt","account":"li","bookcode":"B2","unit":"3",)"
      R"("token":"t0k","course":"c","restype":"doc","ressource":"own","reservedata":"-"})";
  EXPECT_THAT(Host("run taskverbs_upload " + arg + "\n"), ElementsAre("result taskverbs_upload "));
  ASSERT_TRUE(WaitForMessage("\"status\":\"done\""));
  std::lock_guard<std::mutex> lock(state_->mu);
  ASSERT_EQ(state_->posted.size(), 1u);
  EXPECT_THAT(state_->posted[0], HasSubstr("account=li;"));
  EXPECT_THAT(state_->posted[0], HasSubstr("|my notes"));
}

}  // namespace
