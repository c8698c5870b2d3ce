// The stand-in host in the suite folder loads the module and runs its commands end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

class BookHostTest : public tvtest::TempDirTest {
 protected:
  // Runs the host with the arguments (already quoted for the shell); its output lines.
  std::vector<std::string> Host(const std::string& args, int* status = nullptr) {
    const tvtest::CommandOutput run = tvtest::RunSuiteBookHost(args);
    if (status) *status = run.status;
    return run.lines;
  }
};

TEST_F(BookHostTest, ListsTheRegisteredCommandsInTableOrder) {
  int status = -1;
  auto lines = Host("list", &status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "cmd taskverbs_:pageloadcompleted TCmdPageLoadCompleted");
  EXPECT_THAT(lines, Contains("cmd taskverbs_test TCmdTest"));
  EXPECT_THAT(lines, Contains("cmd taskverbs_nocameracallback TCmdNoCameraCallback"));
}

TEST_F(BookHostTest, RunsACommandWithItsEvent) {
  int status = -1;
  EXPECT_THAT(Host("run taskverbs_nocameracallback", &status),
              ElementsAre(R"(event onClientInvoked {\"evt\":\"nocamera\",\"data\":\"hello\"})",
                          "result taskverbs_nocameracallback "));
  EXPECT_EQ(status, 0);
  EXPECT_THAT(Host("--worker run taskverbs_test 'any thing'"),
              ElementsAre("event onClientInvoked 你好", "result taskverbs_test "));
}

TEST_F(BookHostTest, RunsAScript) {
  tvtest::WriteFile(dir_ / "script.txt",
                    "# a page's calls\n"
                    "run taskverbs_:pageloadcompleted\n"
                    "stop direct\n"
                    "skip\n"
                    "run-worker taskverbs_nocameracallback x|y\n"
                    "wait 1 5000\n"
                    "run taskverbs_nosuchcommand\n"
                    "state\n"
                    "minimize\n"
                    "pump\n"
                    "state\n"
                    "restore\n"
                    "state\n"
                    "hide\n"
                    "state\n"
                    "pump x\n"
                    "close\n"
                    "run taskverbs_test\n");
  int status = -1;
  EXPECT_THAT(
      Host("--script '" + dir_ / "script.txt" + "'", &status),
      ElementsAre("result taskverbs_:pageloadcompleted ",
                  R"(event onClientInvoked {\"evt\":\"nocamera\",\"data\":\"hello\"})",
                  "result taskverbs_nocameracallback ",
                  "error taskverbs_nosuchcommand no such command",
                  "state visible=1 minimized=0 window=1", "state visible=1 minimized=1 window=1",
                  "state visible=1 minimized=0 window=1", "state visible=0 minimized=0 window=1",
                  "error script pump x", "terminated"));
  EXPECT_EQ(status, 2);  // a line it did not understand
  EXPECT_EQ(Host("bogus", &status).size(), 0u);
  EXPECT_EQ(status, 2);
}

}  // namespace
