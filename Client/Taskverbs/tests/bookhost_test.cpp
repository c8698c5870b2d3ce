// The stand-in host in the suite folder loads the module and runs its commands end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cmd_runner.h"
#include "test_support.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

class BookHostTest : public tvtest::SuiteCopyTest {
 protected:
  // Runs the host with the arguments (already quoted for the shell); its output lines.
  std::vector<std::string> Host(const std::string& args, int* status = nullptr) {
    const tvtest::CommandOutput run = RunHost(args);
    if (status) *status = run.status;
    return run.lines;
  }
};

TEST_F(BookHostTest, ListsTheRegisteredCommandsInTableOrder) {
  // Starts at -1 so that a status that was never filled in cannot pass for success.
  int status = -1;
  auto lines = Host("list", &status);
  EXPECT_EQ(status, 0);
  // Calling front() on an empty vector is undefined, so the test has to stop here when nothing was
  // printed.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "cmd taskverbs_:pageloadcompleted TCmdPageLoadCompleted");
  EXPECT_THAT(lines, Contains("cmd taskverbs_test TCmdTest"));
  EXPECT_THAT(lines, Contains("cmd taskverbs_nocameracallback TCmdNoCameraCallback"));
}

TEST_F(BookHostTest, RunsACommandWithItsEvent) {
  int status = -1;
  // The event comes before the result, as it is raised while the command runs. The result line
  // ends in a space because the result itself is empty.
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
  // The comment line, "stop direct", "skip" and a "wait" that succeeds print nothing. The wait
  // lets the worker's event come through before the next command prints. The bad line "pump x"
  // does not end the script: "close" still takes effect, and the command after it gets no result.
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
  // An unknown argument prints nothing on standard output and shows only in the exit status, the
  // same 2 as for a bad script line.
  EXPECT_EQ(Host("bogus", &status).size(), 0u);
  EXPECT_EQ(status, 2);
}

TEST_F(BookHostTest, DeeplyNestedArgumentsAreParseErrorsNotCrashes) {
  // Two megabytes of "[" to every kind of JSON-taking command, through a script (an
  // argument of a command line could not be that long).
  const std::string deep(2 << 20, '[');
  // Starts with a space because it is joined to the command name. The parser gives up at its depth
  // limit, so the input's length does not decide how deep it goes.
  const std::string refused = " JSON parse error: nested deeper than 256 levels";
  // Each case pairs an argument with the exact line the host must print. For batfilecopy the
  // brackets are encoded by CodeList, and for execsqlwithcon they sit inside an object, so the
  // limit is also reached by these routes.
  const struct {
    std::string command, argument, answer;
  } cases[] = {
      {"taskverbs_httppost", deep, "error taskverbs_httppost" + refused},
      {"taskverbs_batfilecopy", tvtest::CodeList(deep), "error taskverbs_batfilecopy" + refused},
      {"taskverbs_cleardir", deep, "error taskverbs_cleardir" + refused},
      {"taskverbs_execsqlwithcon", "{\"sqlstr\":" + deep,
       "error taskverbs_execsqlwithcon" + refused},
      {"taskverbs_displaychangecallback", deep, "error taskverbs_displaychangecallback" + refused},
      {"taskverbs_opendialog", deep, "error taskverbs_opendialog" + refused},
      {"taskverbs_download", deep, "error taskverbs_download" + refused},
      {"taskverbs_downloadcallback2", deep, "error taskverbs_downloadcallback2" + refused},
      {"taskverbs_upload", deep, "error taskverbs_upload" + refused},
      {"taskverbs_unzip", deep, "error taskverbs_unzip" + refused},
      {"taskverbs_desencode", deep, "error taskverbs_desencode" + refused},
      // These answer on a worker thread or from the speech library: no answer, no event.
      {"taskverbs_asynlogin", deep, "result taskverbs_asynlogin "},
      {"taskverbs_text2speech", deep, "result taskverbs_text2speech "},
  };
  std::string script;
  std::vector<std::string> expected;
  // All cases share one script and one process, so a crash in any of them would also lose every
  // answer after it.
  for (const auto& c : cases) {
    script += "run " + c.command + " " + c.argument + "\n";
    expected.push_back(c.answer);
  }
  // The pump gives the worker threads time to deliver; an event that should not come would then
  // show up as an extra line and break the comparison.
  script += "pump 200\nrun taskverbs_test\n";  // still alive afterwards
  expected.push_back("event onClientInvoked 你好");
  expected.push_back("result taskverbs_test ");
  tvtest::WriteFile(dir_ / "script.txt", script);
  int status = -1;
  EXPECT_EQ(Host("--script '" + dir_ / "script.txt" + "'", &status), expected);
  // Refused arguments are ordinary command errors and leave the exit status at 0, unlike a script
  // line the host cannot read.
  EXPECT_EQ(status, 0);
}

}  // namespace
