// The stand-in host at the hub as "eb": the download tool's reports and other peers'
// messages reach it through a real hub, and it runs the callback commands on its main
// thread. Its own copy of the suite in a temporary folder, a loopback HTTP server for the
// package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using tvtest::WaitUntil;

using tvtest::MakeZip;
using tvtest::Sql;

std::string QueryOne(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "<none>";
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return "<no db>";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    value = text ? reinterpret_cast<const char*>(text) : "<null>";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// The host running a script, its output read on a thread of its own so that the test can
// talk to the hub meanwhile.
class HostRun {
 public:
  explicit HostRun(const std::string& command) : pipe_(popen(command.c_str(), "r")) {
    if (pipe_)
      reader_ = std::thread([this] {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe_)) > 0) {
          std::lock_guard<std::mutex> lock(mu_);
          out_.append(buffer, n);
        }
      });
  }
  ~HostRun() { Finish(); }
  bool started() const { return pipe_ != nullptr; }
  // Waits for the host to end; its exit code (-1 when it did not end normally).
  int Finish() {
    if (!pipe_) return status_;
    reader_.join();
    const int rc = pclose(pipe_);
    pipe_ = nullptr;
    status_ = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return status_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> lines;
    std::istringstream in(out_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  FILE* pipe_;
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
  int status_ = -1;
};

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& head) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.rfind(head, 0) == 0) out.push_back(line);
  return out;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& head) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(head, 0) == 0) return i;
  return lines.size();
}

class BookHostHubTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    // The host's own copy (the module keeps its files beside it), the suite's libraries, and
    // the download tool where the module starts it.
    suite_ = dir_ / "suite";
    tvtest::MakeSuiteCopy(suite_, {"plugins/62/bin/tools/fetchora"});
    if (HasFatalFailure()) return;

    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    // The host, the module and the tool all find this hub through the default URL.
    setenv("PZMC_PORT", std::to_string(hub_.port()).c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    if (peer_) peer_->Close();
    hub_.Stop();
  }

  void Serve(std::map<std::string, std::string> bodies) {
    server_ = std::make_unique<tvtest::LoopbackHttpServer>();
    server_->state().bodies = std::move(bodies);
  }
  std::string Url(const std::string& path) const { return server_->Url(path); }

  // Another peer at the hub, registered as `name`; it keeps the presence lists it gets.
  void Peer(const std::string& name) {
    peer_ = std::make_unique<PZmcc::PZmcClient>(nullptr, nullptr);
    peer_->SetHandlers(
        [this](const char* text) {
          std::lock_guard<std::mutex> lock(mu_);
          peer_texts_.push_back(text);
        },
        nullptr);
    ASSERT_EQ(peer_->Open(hub_.url().c_str()), PZMC_OK);
    ASSERT_EQ(peer_->Register(name.c_str(), getpid()), PZMC_OK);
    ASSERT_TRUE(WaitUntil([&] { return PeerSaw("\"return\":{\"code\":0"); }));
  }
  bool PeerSaw(const std::string& part) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& text : peer_texts_)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

  std::string HostCommand(const std::string& options, const std::string& script) {
    tvtest::WriteFile(dir_ / "script.txt", script);
    return "'" + suite_ + "/BookHost' " + options + " --script '" + dir_ / "script.txt" + "'";
  }

  std::string suite_;
  pzmc_test::HubProcess hub_;
  std::unique_ptr<tvtest::LoopbackHttpServer> server_;
  std::unique_ptr<PZmcc::PZmcClient> peer_;
  std::mutex mu_;
  std::vector<std::string> peer_texts_;
};

TEST_F(BookHostHubTest, DownloadedPackageIsReportedOverTheHubAndExtracted) {
  const std::string zip = dir_ / "pkg.zip";
  MakeZip(zip, {{"b1/content.txt", "chapter one"}, {"b1/img/a.png", "png"}});
  Serve({{"/files/pkg.mtbk", tvtest::ReadFile(zip)}});
  const std::string db = dir_ / "books.db";
  Sql(db,
      "create table Books(id, title, file, thumbnail, publisher, grade, subject, volumn,"
      " bookCode, license, isNew, showOrder, userId, downloadDate, fileSize);"
      "insert into Books(bookCode, license) values('B1', 'old')");

  const std::string arg = R"({"file":")" + Url("/files/pkg.mtbk") +
                          R"(","id":"d1","title":"Algebra","thumbnail":"","savepath":"books/b1",)"
                          R"("sourcepage":"booklibres","dbpath":")" +
                          db + R"(","bookCode":"B1"})";
  // The package is small: the tool reports its start ("0", no event: no progress) and its
  // end; only the end raises events, and waiting for all three waits for the extraction.
  HostRun host(HostCommand("--hub", "run taskverbs_download " + arg +
                                        "\n"
                                        "wait-hub downloadcallback 30000\n"
                                        "wait 3 60000\n"
                                        "run taskverbs_checkunzip\n"
                                        "pump 1000\n"));
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 0);
  const auto lines = host.Lines();

  EXPECT_EQ(lines.front(), "result taskverbs_download ");
  EXPECT_THAT(
      Starting(lines, "hub "),
      ElementsAre(MatchesRegex(R"(hub downloadcallback fetchora\|d1\|0\|booklibres\|[0-9]+)"),
                  MatchesRegex(R"(hub downloadcallback fetchora\|d1\|100\|booklibres\|[0-9]+)")));
  EXPECT_THAT(
      Starting(lines, "result taskverbs_downloadcallback"),
      ElementsAre("result taskverbs_downloadcallback ", "result taskverbs_downloadcallback "));
  EXPECT_THAT(
      Starting(lines, "event "),
      ElementsAre(
          AllOf(StartsWith(R"(event onClientInvoked {\"evt\":\"file_download\",\"data\":{)"
                           R"(\"file\":\"books\/b1\/Algebra.mtbk\",\"thumbnail\":\"\",)"),
                HasSubstr(R"(\"id\":\"d1\",\"sourcepage\":\"booklibres\",\"progress\":\"2\"}})")),
          R"(event onClientInvoked {\"evt\":\"mtbkunzip_begin\",\"data\":\"Algebra\"})",
          R"(event onClientInvoked {\"evt\":\"mtbkunzip_end\",\"data\":\"Algebra\"})"));
  // The host hands the completion to the module only after printing it.
  EXPECT_LT(IndexOf(lines, "hub downloadcallback fetchora|d1|100|"),
            IndexOf(lines, R"(event onClientInvoked {\"evt\":\"file_download\")"));
  EXPECT_EQ(lines.back(), "result taskverbs_checkunzip 0");
  EXPECT_THAT(lines, ::testing::Not(Contains(StartsWith("error"))));
  EXPECT_THAT(lines, ::testing::Not(Contains(StartsWith("timeout"))));

  // Fetched into the module's folder, extracted two levels above the package, recorded.
  const std::string bin = suite_ + "/plugins/62/bin/";
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/Algebra.mtbk"), tvtest::ReadFile(zip));
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/content.txt"), "chapter one");
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/img/a.png"), "png");
  EXPECT_EQ(QueryOne(db, "select license from Books where bookCode = 'B1'"), "d1");
}

TEST_F(BookHostHubTest, PeerMessagesArePrintedAndCallbacksRun) {
  ASSERT_NO_FATAL_FAILURE(Peer("tray"));
  HostRun host(HostCommand("--hub",
                           "wait-hub capture_ok 30000\n"
                           "wait-hub uploadcallback 30000\n"
                           "wait-hub downloadcallback 30000\n"
                           "wait-hub nothing 100\n"
                           "state\n"));
  ASSERT_TRUE(host.started());
  // Once the hub lists "eb" the host is registered and everything sent to it arrives.
  ASSERT_TRUE(WaitUntil([&] { return PeerSaw(R"("list":["eb","tray"])"); }));
  ASSERT_EQ(peer_->Send("capture_ok", "eb", ""), PZMC_OK);
  ASSERT_EQ(peer_->Send("uploadcallback", "eb",
                        R"({"file":"/tmp/a b.txt","status":"done","progress":100,"answer":"ok"})"),
            PZMC_OK);
  ASSERT_EQ(peer_->Send("downloadcallback", "eb", "fetchora|nobody|50|p|1"), PZMC_OK);
  ASSERT_EQ(peer_->Send("other", "main", "not for the host"), PZMC_OK);
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_THAT(
      host.Lines(),
      ElementsAre(
          "hub capture_ok ",
          R"(hub uploadcallback {"file":"/tmp/a b.txt","status":"done","progress":100,"answer":"ok"})",
          AllOf(StartsWith(R"(event onClientInvoked {\"evt\":\"uploadcallback\",\"data\":)"),
                HasSubstr("a b.txt"), HasSubstr("done")),
          "result taskverbs_uploadcallback ", "hub downloadcallback fetchora|nobody|50|p|1",
          "result taskverbs_downloadcallback ", "timeout hub nothing",
          "state visible=1 minimized=0 window=1"));
}

TEST_F(BookHostHubTest, NameTakenAtTheHub) {
  ASSERT_NO_FATAL_FAILURE(Peer("eb"));
  HostRun host(HostCommand("--hub", "list\n"));
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 1);
  EXPECT_THAT(host.Lines(), ElementsAre("error hub register refused 4 Name registered"));
  // Without --hub the same host runs as before.
  HostRun plain(HostCommand("", "run taskverbs_checkunzip\n"));
  EXPECT_EQ(plain.Finish(), 0);
  EXPECT_THAT(plain.Lines(), ElementsAre("result taskverbs_checkunzip 0"));
}

}  // namespace
