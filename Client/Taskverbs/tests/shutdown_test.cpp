// The host ends, unloading the module, while a command's worker thread still runs: the
// module joins its workers first, so the host never crashes on its way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_data.h"
#include "test_hosts.h"
#include "test_support.h"

namespace {

constexpr int kRuns = 20;

class HostShutdownTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    suite_ = dir_ / "suite";
    tvtest::MakeSuiteCopy(suite_, {});
  }

  // Runs the host on `script` (which ends with the host quitting); its exit status and
  // output, with what it printed in the failure message.
  tvtest::CommandOutput Host(const std::string& script) {
    tvtest::WriteFile(dir_ / "script.txt", script + "quit\n");
    return tvtest::RunCommand("'" + suite_ + "/BookHost' --script '" + dir_ / "script.txt" + "'");
  }

  std::string suite_;
  tvtest::LoopbackHttpServer server_;
};

TEST_F(HostShutdownTest, QuitsWhileALogInWaitsForItsAnswer) {
  for (int run = 0; run < kRuns; ++run) {
    // Answers at different moments of the host's unload.
    const std::string url = server_.Url("/late?ms=" + std::to_string(run * 5));
    const tvtest::CommandOutput out =
        Host("run taskverbs_asynlogin {\"url\":\"" + url +
             "\",\"evt\":\"logged\",\"account\":"
             "\"a\",\"pwd\":\"p\",\"version\":\"1\",\"product\":\"x\"}\n");
    EXPECT_EQ(out.status, 0) << "run " << run << ": " << out.output;
    ASSERT_FALSE(out.lines.empty()) << run;
    EXPECT_EQ(out.lines[0], "result taskverbs_asynlogin ") << run;
  }
}

TEST_F(HostShutdownTest, QuitsWhileANetworkCheckConnects) {
  // A listener that never completes a handshake: the check would wait its whole time-out.
  tvtest::UnansweredListener listener;
  for (int run = 0; run < kRuns; ++run) {
    const tvtest::CommandOutput out =
        Host("run taskverbs_sychisnetworking http://127.0.0.1:" + std::to_string(listener.port()) +
             "/\n");
    EXPECT_EQ(out.status, 0) << "run " << run << ": " << out.output;
    EXPECT_THAT(out.lines, ::testing::ElementsAre("result taskverbs_sychisnetworking ")) << run;
  }
}

TEST_F(HostShutdownTest, QuitsWhileAPackageIsExtracted) {
  const std::string db = dir_ / "books.db";
  tvtest::Sql(db, "create table Books(bookCode, license)");
  // Large enough that the extraction is still running when the host quits.
  std::string content;
  uint32_t x = 12345;
  while (content.size() < (24u << 20)) {
    x = x * 1103515245u + 12345u;
    content += static_cast<char>(x >> 24);
  }
  const std::string package = suite_ + "/plugins/62/bin/books/b1/pkg.mtbk";
  std::filesystem::create_directories(std::filesystem::path(package).parent_path());
  tvtest::MakeZip(package, {{"content.bin", content}, {"img/", ""}, {"img/a.png", "png"}});
  const std::string arg =
      R"({"id":"b1","progress":"2","sourcepage":"booklibres","file":"books/b1/pkg.mtbk",)"
      R"("thumbnail":"","rawData":{"bookCode":"B1","dbpath":")" +
      db + R"(","title":"T"}})";
  for (int run = 0; run < kRuns; ++run) {
    const tvtest::CommandOutput out = Host("run taskverbs_downloadcallback2 " + arg + "\n");
    EXPECT_EQ(out.status, 0) << "run " << run << ": " << out.output;
    EXPECT_THAT(out.lines, ::testing::Contains("result taskverbs_downloadcallback2 ")) << run;
  }
}

}  // namespace
