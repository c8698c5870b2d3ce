// fakeprog and its record reader, run directly (without the platform's process start).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../fakeprog/fakeprog_record.h"
#include "temp_dir.h"

namespace {

// Runs fakeprog with `args` and extra environment, returns its exit status.
int RunFakeprog(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The environment is changed in the child only, so these variables do not leak into the test
  // process or into later runs.
  pid_t pid = fork();
  if (pid == 0) {
    // putenv keeps the pointer instead of copying the text, so the strings must stay alive until
    // execv; the caller's vector holds them that long.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(FAKEPROG_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FAKEPROG_PATH, argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1, which cannot be mistaken for a
  // real status of 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FakeprogTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"fakeprog_test"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    record_ = dir_ + "/rec";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_, record_;
};

TEST_F(FakeprogTest, RecordsArgvFolderAndEnvironment) {
  std::string rec = "FAKEPROG_RECORD=" + record_;
  // FP_B must be absent from the environment the tests run in, because the child inherits it and
  // would then record it as set.
  EXPECT_EQ(RunFakeprog({"a", "", "x\ny", "back\\n", "k=v"},
                        {rec, "FAKEPROG_ENV=FP_A,FP_B,,FP_C", "FP_A=1=2", "FP_C="}),
            0);
  EXPECT_EQ(RunFakeprog({"second"}, {rec, "FAKEPROG_EXIT=9"}), 9);
  // Only the low eight bits of an exit status reach the parent, so -1 arrives as 255.
  EXPECT_EQ(RunFakeprog({}, {rec, "FAKEPROG_EXIT=-1"}), 255);
  auto records = fakeprog::ReadRecords(record_);
  // The runs share one record file and each adds to it, so the records stand in the order of the
  // runs.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].argv,
            (std::vector<std::string>{FAKEPROG_PATH, "a", "", "x\ny", "back\\n", "k=v"}));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(records[0].cwd, cwd);
  EXPECT_EQ(records[0].exe, FAKEPROG_PATH);
  EXPECT_GT(records[0].pid, 0);
  EXPECT_EQ(records[0].env.at("FP_A"), "1=2");
  EXPECT_EQ(records[0].env.at("FP_C"), "");
  // FP_C was set, though to nothing, so it does not count as unset, and the gap between the two
  // commas yields no name.
  EXPECT_EQ(records[0].unset_env, (std::set<std::string>{"FP_B"}));
  EXPECT_EQ(records[1].args(), (std::vector<std::string>{"second"}));
  EXPECT_TRUE(records[2].args().empty());
}

TEST_F(FakeprogTest, NoRecordWithoutTheVariable) {
  EXPECT_EQ(RunFakeprog({"x"}, {"FAKEPROG_EXIT=4"}), 4);
  EXPECT_TRUE(fakeprog::ReadRecords(record_).empty());
}

TEST_F(FakeprogTest, ParserSkipsIncompleteRecords) {
  auto records = fakeprog::ParseRecords(
      "begin\nargc=1\nargv[0]=p\ncwd=/\nend\n"
      "begin\nargc=2\nargv[0]=q\nend\n"            // argv cut short
      "begin\nargc=1\nargv[0]=r\ncwd=/x\\\\y\n");  // no end
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{"p"}));
  // Escapes are read from left to right: the doubled backslash becomes one and is used up, so the
  // n after it stays a letter, while the next backslash and n become a newline.
  EXPECT_EQ(fakeprog::Unescape("a\\\\n\\nb\\r"), "a\\n\nb\r");
}

TEST_F(FakeprogTest, SleepsWhenAsked) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunFakeprog({}, {"FAKEPROG_SLEEP_MS=200"}), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

TEST_F(FakeprogTest, ConcurrentRecordsDoNotInterleave) {
  std::string rec = "FAKEPROG_RECORD=" + record_;
  std::vector<pid_t> pids;
  const std::string long_arg(20000, 'z');
  for (int i = 0; i < 8; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      putenv(const_cast<char*>(rec.c_str()));
      std::string n = std::to_string(i);
      execl(FAKEPROG_PATH, FAKEPROG_PATH, n.c_str(), long_arg.c_str(), nullptr);
      _exit(127);
    }
    // Waiting begins only after all eight are forked; a wait inside this loop would run them one
    // after another and test no overlap.
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  auto records = fakeprog::ReadRecords(record_);
  ASSERT_EQ(records.size(), 8u);
  for (const auto& r : records) {
    ASSERT_EQ(r.args().size(), 2u);
    EXPECT_EQ(r.args()[1], long_arg);
  }
}

}  // namespace
