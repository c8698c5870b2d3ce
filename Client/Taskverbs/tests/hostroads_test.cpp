// The stand-in host runs the database, download, upload and callback commands end to end:
// its own copy of the suite in a temporary folder, a real hub for the tools' reports, and
// loopback HTTP servers for the transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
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
#include "test_data.h"
#include "test_hosts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The host runs start outside processes: give them longer than the default.
bool WaitUntil(const std::function<bool()>& done) { return tvtest::WaitUntil(done, 60); }

using tvtest::Sql;

// Drives the commands through the real BookHost program: Host writes a script, runs the copied
// suite on it and returns the printed lines. Download and upload outlive that run, so their
// outcome is read elsewhere: the tools report through the hub to peer_, which stands for the page,
// and WaitForMessage polls what it received. Transfers go to server_, whose state is shared with
// its threads and is read or changed under its mutex. SetUp has to start the hub before the peer
// can join it and before any host run.
class HostRoadsTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    suite_ = dir_ / "suite";
    // The host's own copy (it finds the module and its files beside itself), the suite's
    // libraries, and the outside tools where the module starts them.
    tvtest::MakeSuiteCopy(suite_, {"plugins/62/bin/tools/fetchora", "plugins/62/bin/pushora"});
    // A fatal failure inside a helper only leaves that helper, so SetUp has to check for it and
    // stop here itself.
    if (HasFatalFailure()) return;

    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    // Child processes inherit this environment, so the port has to be set after the hub has
    // started and before Host runs anything.
    setenv("PZMC_PORT", std::to_string(hub_.port()).c_str(), 1);
    ASSERT_TRUE(peer_.Start(hub_.url()));

    server_ = std::make_unique<tvtest::LoopbackHttpServer>();
  }
  void TearDown() override {
    // The test's own ends go first and the hub last, so the peer closes its connection while the
    // hub is still running. If SetUp stopped early server_ is still null, and reset accepts that.
    server_.reset();
    peer_.Close();
    hub_.Stop();
  }

  // The page's messages as "<action> <data as JSON>" ("?" for other messages).
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (const std::string& text : peer_.Texts()) {
      rapidjson::Document doc;
      doc.Parse(text.c_str());
      std::string line = "?";
      // Text that fails to parse leaves doc a non-object, and IsObject must come first because
      // HasMember may only be called on an object.
      if (doc.IsObject() && doc.HasMember("action") && doc.HasMember("data")) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        // Writing the value back as JSON keeps the quotes around a string, which is why a test
        // waits for downloadcallback "fetchora|... with the quote included.
        doc["data"].Accept(writer);
        line = std::string(doc["action"].GetString()) + " " + buffer.GetString();
      }
      messages.push_back(line);
    }
    return messages;
  }
  bool WaitForMessage(const std::string& part) {
    // Each round rebuilds the whole list, so a message that arrived before the wait began is found
    // too.
    return WaitUntil([&] {
      for (const auto& m : Messages())
        if (m.find(part) != std::string::npos) return true;
      return false;
    });
  }

  std::vector<std::string> Host(const std::string& script) {
    // The same script file is overwritten by each call. It holds one command per line.
    tvtest::WriteFile(dir_ / "script.txt", script);
    return tvtest::RunCommand("'" + suite_ + "/BookHost' --script '" + dir_ / "script.txt" + "'")
        .lines;
  }
  std::string Url(const std::string& path) { return server_->Url(path); }

  std::string suite_;
  pzmc_test::HubProcess hub_;
  tvtest::PagePeer peer_;
  std::unique_ptr<tvtest::LoopbackHttpServer> server_;
};

TEST_F(HostRoadsTest, DatabaseAndCallbackCommands) {
  const std::string db = dir_ / "books.db";
  const std::string other = dir_ / "other.db";
  Sql(db,
      "create table t(id INTEGER, v TEXT);"
      "create table Books(id, title, file, thumbnail, publisher, grade, subject, volumn,"
      " bookCode, license, isNew, showOrder, userId, downloadDate, fileSize)");
  Sql(other, "create table o(v TEXT)");
  // Left open after "sqlstr": on purpose; each use below adds the quoted SQL and the closing
  // brace.
  const std::string with_other = R"({"dbfile":")" + other + R"(","sqlstr":)";
  // All fourteen commands share one host run because the plain SQL commands use the connection
  // opened by the first. They print fifteen lines, as uploadcallback raises an event before its
  // result. The second insert fails on an unknown table without stopping the script.
  // downloadcallback2 adds a Books row through rawData's dbpath, and the next query reads it back
  // as "Chem:1", title and isNew. One raw string needs the X delimiter because its SQL contains )"
  // itself.
  EXPECT_THAT(
      Host("run taskverbs_connectdb " + db +
           "\n"
           "run taskverbs_execsql insert into t values(1, 'a/b \"q\"')\n"
           "run taskverbs_execsql insert into nowhere values(1)\n"
           "run taskverbs_opensql select * from t\n"
           "run taskverbs_opensqlandgetfirst select v from t\n"
           "run taskverbs_execsqlwithcon " +
           with_other +
           R"X("insert into o values('x')"})X"
           "\n"
           "run taskverbs_opensqlwithcon " +
           with_other +
           R"("select v from o"})"
           "\n"
           "run taskverbs_getfirstwithcon " +
           with_other +
           R"("select v from o where 0"})"
           "\n"
           "run taskverbs_downloadcallback2 "
           R"({"id":"b1","progress":"2","sourcepage":"shelf","file":"books/b.book2",)"
           R"("thumbnail":"","rawData":{"bookCode":"B1","dbpath":")" +
           db +
           R"(","title":"Chem","publisher":"p","grade":"9","subject":"s","volumn":"1",)"
           R"("license":"L","userId":"u","fileSize":"5"}})"
           "\n"
           "run taskverbs_getfirstwithcon "
           R"({"dbfile":")" +
           db +
           R"(","sqlstr":"select title || ':' || isNew from Books where bookCode = 'B1'"})"
           "\n"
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
    // The inner block frees the mutex before the host runs, so the server's threads can get at the
    // state while the tool downloads.
    std::lock_guard<std::mutex> lock(server_->state().mu);
    server_->state().bodies["/f/lesson.pdf"] = std::string(200000, 'p');
    server_->state().bodies["/t/cover.png"] = "png";
  }
  // The photo address has no body registered on the server, so this one part of the download fails
  // while the other two succeed.
  const std::string arg = R"({"file":")" + Url("/f/lesson.pdf") +
                          R"(","id":"d9","title":"Lesson 1","thumbnail":")" + Url("/t/cover.png") +
                          R"(","photo":")" + Url("/t/none.png") +
                          R"(","savepath":"res/lessons","sourcepage":"reslib"})";
  // The result is empty whatever becomes of the transfer; success shows only in the later message
  // and in the files.
  EXPECT_THAT(Host("run taskverbs_download " + arg + "\n"),
              ElementsAre("result taskverbs_download "));
  // The tool runs on after the host's call and reports to the page through the hub.
  ASSERT_TRUE(WaitForMessage("downloadcallback \"fetchora|d9|100|reslib|"));
  // The relative savepath ends up below the module's bin folder. The lesson is named from its
  // title plus the address's extension, "Lesson 1" and ".pdf", whereas the cover keeps the name
  // from its address.
  const std::string bin = suite_ + "/plugins/62/bin/";
  EXPECT_EQ(tvtest::ReadFile(bin + "res/lessons/Lesson 1.pdf").size(), 200000u);
  EXPECT_EQ(tvtest::ReadFile(bin + "res/lessons/cover.png"), "png");
  // The failed photo leaves no file behind, and it does not keep the download from reporting 100.
  EXPECT_FALSE(fs::exists(bin + "res/lessons/photo.jpg"));
}

TEST_F(HostRoadsTest, UploadToolStartedByTheHost) {
  tvtest::WriteFile(dir_ / "notes.txt", "my notes");
  const std::string arg =
      R"({"uploadurl":")" + Url("/up") + R"(","filepath":")" + dir_ / "notes.txt" +
      R"(","id":"u1","filename":"notes.txt","account":"li","bookcode":"B2","unit":"3",)"
      R"("token":"t0k","course":"c","restype":"doc","ressource":"own","reservedata":"-"})";
  EXPECT_THAT(Host("run taskverbs_upload " + arg + "\n"), ElementsAre("result taskverbs_upload "));
  // Wait for the tool's final report before looking at the server, since the upload goes on after
  // Host has returned.
  ASSERT_TRUE(WaitForMessage("\"status\":\"done\""));
  std::lock_guard<std::mutex> lock(server_->state().mu);
  // This must be an ASSERT: with an empty list the posted[0] below would read out of range.
  ASSERT_EQ(server_->state().posted.size(), 1u);
  EXPECT_THAT(server_->state().posted[0], HasSubstr("account=li;"));
  EXPECT_THAT(server_->state().posted[0], HasSubstr("|my notes"));
}

}  // namespace
