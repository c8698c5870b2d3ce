// The client's window in this process against a real HTTP server on loopback: the texts it
// shows for each kind of answer, what it asked, what it logged; and dragging it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MainUIWnd.h"
#include "free_port.h"
#include "logger/logger.h"
#include "loopback_http_server.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "renewo_testkit.h"

namespace renewo {
namespace {

namespace p = platform;
using renewo_test::UpgradeFolderTest;
using ::testing::HasSubstr;
using Reply = vtest::LoopbackHttpServer::Reply;

const char kChecking[] = "正在检测更新...";
const char kNoConnection[] = "未能检测到更新，请检查网络连接！";
const char kUpToDate[] = "当前产品已是最新版本，无可用更新！";
const char kDownloadFailed[] = "文件下载失败！";

// A port on 127.0.0.1 that nobody listens on.
uint16_t ClosedPort() { return vtest::PickFreePort(); }

class RenewoWindowTest : public UpgradeFolderTest {
 protected:
  void SetUp() override {
    UpgradeFolderTest::SetUp();
    OpenRenewoLog();
  }
  void TearDown() override {
    window_.reset();
    CloseRenewoLog();
    UpgradeFolderTest::TearDown();
  }
  void WriteServerIni(const std::string& server_url) {
    WriteIni("[Product]\nName=P\nTitle=" + p::Utf8ToAnsi("课堂") +
             "\nVersion=1.2.0.15\n[Settings]\nSkipVersion=0\n[Local]\nServerUrl=" + server_url +
             "\n");
  }
  // Opens the window and pumps its messages until its check has ended and every change the
  // check asked for is shown.
  void RunCheck() {
    window_ = std::make_unique<CMainUIWnd>();
    ASSERT_TRUE(window_->Create(nullptr, "Renewo", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW,
                                p::WS_EX_APPWINDOW));
    window_->ShowWindow();
    ASSERT_TRUE(p::PumpMessagesUntil([&] { return window_->CheckEnded(); }, 60000));
    p::PumpMessages();
  }
  // A fresh run in the same folder; the log's length so far, so a row reads only its own lines.
  size_t NewRun() {
    window_.reset();
    ResetProgramState();
    ProgramHttpCancel().Reset();
    log_flush();
    return Log().size();
  }
  std::string LogSince(size_t start) {
    log_flush();
    std::string log = Log();
    return start <= log.size() ? log.substr(start) : log;
  }
  std::string Text(const std::string& control) {
    auto* c = window_->manager().FindControl(control);
    return c ? c->GetText() : "<missing>";
  }

  vtest::LoopbackHttpServer server_;
  std::unique_ptr<CMainUIWnd> window_;
};

TEST_F(RenewoWindowTest, EachAnswerShowsItsText) {
  struct Row {
    const char* name;
    Reply reply;
    const char* tip;
    std::vector<std::string> versions, packages;
  };
  const std::string big(kMaxAnswerBytes + 1, ' ');
  const std::vector<Row> rows = {
      {"empty body, 200", {200, "", "", 0}, kNoConnection, {}, {}},
      {"empty array", {200, "[]", "", 0}, kUpToDate, {}, {}},
      {"single object",
       {200, R"({"ver":"1.2.1","pkg":"http://h/p.exe"})", "", 0},
       kUpToDate,
       {},
       {}},
      {"html 404 page",
       {404, "<html><body>Not Found</body></html>", "text/html", 0},
       kUpToDate,
       {},
       {}},
      {"package lacks pkg", {200, R"([{"ver":"1.2.1"}])", "", 0}, kUpToDate, {"1.2.1"}, {}},
      {"too deep",
       {200, std::string(5000, '[') + std::string(5000, ']'), "", 0},
       kUpToDate,
       {},
       {}},
      {"oversized body", {200, "[" + big + "]", "", 0}, kNoConnection, {}, {}},
      // Packages on another host than the update server's are refused before any connection.
      {"number then package",
       {200, R"([5, {"ver":"1.2.1","pkg":"http://h/a.exe","x":1}])", "", 0},
       kDownloadFailed,
       {"1.2.1"},
       {"http://h/a.exe"}},
      {"ver as a number",
       {200, R"([{"ver":2,"pkg":"http://h/b.exe"}])", "", 0},
       kDownloadFailed,
       {"2"},
       {"http://h/b.exe"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t log_start = NewRun();
    {
      std::lock_guard<std::mutex> lock(server_.state().mu);
      server_.state().targets.clear();
    }
    server_.SetReply("/update", row.reply);
    WriteServerIni(server_.Url("/update"));
    RunCheck();
    EXPECT_EQ(Text("process_tip"), row.tip);
    EXPECT_EQ(Text("windowTitle"), "课堂-自动更新");
    EXPECT_EQ(VersionList(), row.versions);
    EXPECT_EQ(PackageUrlList(), row.packages);
    EXPECT_EQ(server_.Targets(),
              std::vector<std::string>{"/update?ver=1.2.0.15&pro=P&multi=false"});
    std::string log = LogSince(log_start);
    EXPECT_THAT(log, HasSubstr("Start check download from server..."));
    // The answer as it arrived; an oversized one counts as none.
    EXPECT_THAT(log, HasSubstr("Check update get response from server :" +
                               (row.reply.body.size() > 1000 ? "" : row.reply.body)));
  }
}

TEST_F(RenewoWindowTest, NoServerOrNoConnectionShowsTheNetworkText) {
  const std::string rows[] = {"", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/update",
                              "https://127.0.0.1:1/update", "not an address"};
  for (const auto& url : rows) {
    SCOPED_TRACE(url);
    NewRun();
    WriteServerIni(url);
    RunCheck();
    EXPECT_EQ(Text("process_tip"), kNoConnection);
    EXPECT_TRUE(server_.Targets().empty());
  }
}

TEST_F(RenewoWindowTest, DragStartsAtThreePixelsAndMakesTheWindowTopMost) {
  WriteServerIni("");
  RunCheck();
  p::HWND hwnd = window_->GetHWND();
  p::RECT start;
  p::GetWindowRect(hwnd, &start);
  auto inject = [&](p::UINT message, int x, int y) {
    ASSERT_TRUE(p::InjectMouse(hwnd, message, x, y, p::MK_LBUTTON));
    p::PumpMessages();
  };
  inject(p::WM_LBUTTONDOWN, 300, 200);
  inject(p::WM_MOUSEMOVE, 302, 202);
  p::RECT now;
  p::GetWindowRect(hwnd, &now);
  EXPECT_EQ(now, start);
  EXPECT_FALSE(p::IsTopmost(hwnd));
  inject(p::WM_MOUSEMOVE, 303, 200);
  p::GetWindowRect(hwnd, &now);
  EXPECT_EQ(now.left, start.left + 3);
  EXPECT_EQ(now.top, start.top);
  EXPECT_EQ(now.width(), start.width());
  EXPECT_TRUE(p::IsTopmost(hwnd));
  inject(p::WM_LBUTTONUP, 303, 200);
  p::RECT after_up;
  p::GetWindowRect(hwnd, &after_up);
  inject(p::WM_MOUSEMOVE, 320, 220);  // the button is up: nothing moves
  p::GetWindowRect(hwnd, &now);
  EXPECT_EQ(now, after_up);
}

}  // namespace
}  // namespace renewo
