// A host's view: only the shared library and its header.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "TestSupport.h"
#include "eventwell/eventwell.h"

namespace {

using eventwell_test::ListDir;
using eventwell_test::ReadFile;
using eventwell_test::TempDir;
using eventwell_test::WriteFile;

// The records in the record files of `dir`, in file and line order.
std::vector<Json::Value> RecordsIn(const std::string& dir) {
  std::vector<Json::Value> records;
  // A folder that was never created counts as one without records, so tests can ask about it
  // either way.
  if (!std::filesystem::is_directory(dir)) return records;
  for (const std::string& name : ListDir(dir)) {
    std::istringstream lines(ReadFile(dir + name));
    std::string line;
    while (std::getline(lines, line)) {
      // A record line carries a prefix ending in "]", a blank and the JSON object. In `[x]
      // {"action":"login"}` the match is at 2, and the text from 4 on is parsed. Lines without
      // such an object, or whose object has no "action", are passed over.
      size_t at = line.find("] {");
      Json::Value record;
      if (at != std::string::npos && Json::Reader().parse(line.substr(at + 2), record) &&
          record.isMember("action")) {
        records.push_back(record);
      }
    }
  }
  return records;
}

// Paths go in exactly as given, so a relative one, or one without a final separator, reaches the
// library unchanged.
std::string Config(const std::string& base_dir, const std::string& position, const std::string& app,
                   const std::string& type = "file") {
  return "# usage log\nstorage.type=" + type + "\nstorage.basedir=" + base_dir +
         "\nstorage.nextPosition=" + position +
         "\nupload.time.interval=0\nupload.log.number=50\n"
         "ekp.logcenter.server.url=http://127.0.0.1:1/svc/\n"
         "ekp.logcenter.client.app=" +
         app + "\n";
}

class HostTest : public ::testing::Test {
 protected:
  // The library's state outlives a test, so it is released here even when an ASSERT ended the test
  // early. This runs before temp_ is destroyed, while the record folder still exists.
  void TearDown() override { eventwell_destroy(); }
  // Callers pass the result's c_str() straight on; that pointer is valid only until the end of the
  // calling statement.
  std::string WriteConfig(const std::string& name, const std::string& text) {
    WriteFile(temp_.Path(name), text);
    return temp_.Path(name);
  }
  TempDir temp_;
};

// Runs two complete lifetimes in one process, each with its own folder, position file and
// application name, to show that nothing of the first carries over into the second.
TEST_F(HostTest, InitialiseWriteDestroyTwice) {
  eventwell_destroy();  // before anything: no effect
  const std::string first_dir = temp_.Path("first/");
  const std::string second_dir = temp_.Path("second/");

  eventwell_initialize(WriteConfig("a.cfg", Config(first_dir, temp_.Path("a.pos"), "pz")).c_str());
  eventwell_writelogwithmap("login", {{"user_id", "u1"}});
  // The checks below find the second argument as module, the third as session_id and the last as
  // product.
  eventwell_writelog("trigger", "05112", "S1", "u1", "pz");
  // An unknown word leaves no record, so the first folder ends up with two.
  eventwell_writelogwithmap("nonsense", {});
  eventwell_destroy();
  eventwell_destroy();
  eventwell_writelogwithmap("login", {});  // no library set up: nothing is written

  eventwell_initialize(WriteConfig("b.cfg", Config(second_dir, temp_.Path("b.pos"), "kb")).c_str());
  eventwell_writelogwithmap("logout", {{"session_id", "S2"}});
  eventwell_writelog("enter", "0162", "S3", "", "kb");
  eventwell_destroy();

  std::vector<Json::Value> first = RecordsIn(first_dir);
  // Must be an ASSERT: the lines below index into the vector.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["action"].asString(), "login");
  EXPECT_EQ(first[0]["user_id"].asString(), "u1");
  EXPECT_EQ(first[1]["action"].asString(), "trigger");
  EXPECT_EQ(first[1]["module"].asString(), "05112");
  EXPECT_EQ(first[1]["session_id"].asString(), "S1");
  EXPECT_EQ(first[1]["product"].asString(), "pz");

  std::vector<Json::Value> second = RecordsIn(second_dir);
  ASSERT_EQ(second.size(), 2u);
  // The name from the second configuration, not "pz" from the first.
  EXPECT_EQ(second[0]["param"].asString(), "kb,,xxxxxx");
  EXPECT_EQ(second[1]["action"].asString(), "enter");
  // rfind with position 0 tests for a prefix: record files are named after the application.
  for (const std::string& name : ListDir(second_dir)) EXPECT_EQ(name.rfind("kb.", 0), 0u) << name;
}

TEST_F(HostTest, LongRecordIsWrittenWhole) {
  const std::string dir = temp_.Path("records/");
  eventwell_initialize(WriteConfig("a.cfg", Config(dir, temp_.Path("a.pos"), "pz")).c_str());
  // Quotes and multi-byte characters make the written record longer than this text, as each quote
  // is escaped.
  std::string long_text;
  while (long_text.size() < 100 * 1024) long_text += "课堂 \"usage\" ";
  eventwell_writelogwithmap("login", {{"user_id", long_text}});
  eventwell_writelogwithmap("logout", {{"user_id", "after"}});
  eventwell_destroy();
  std::vector<Json::Value> records = RecordsIn(dir);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["user_id"].asString(), long_text);
  // The record after the long one is read back too, so the long one ended in its own newline and
  // swallowed nothing.
  EXPECT_EQ(records[1]["user_id"].asString(), "after");
}

// While the library is set up, a further initialise is ignored completely: records still go to the
// first folder and the second is not even created.
TEST_F(HostTest, SecondInitialiseChangesNothing) {
  eventwell_initialize(
      WriteConfig("a.cfg", Config(temp_.Path("a/"), temp_.Path("a.pos"), "pz")).c_str());
  eventwell_initialize(
      WriteConfig("b.cfg", Config(temp_.Path("b/"), temp_.Path("b.pos"), "pz")).c_str());
  eventwell_writelogwithmap("quit", {{"module", "05112"}});
  // Read before any destroy: the record is in the file once the write call has returned.
  EXPECT_EQ(RecordsIn(temp_.Path("a/")).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(temp_.Path("b/")));
}

TEST_F(HostTest, UnusableConfigurationLeavesTheLibraryUninitialised) {
  const std::string dir = temp_.Path("records/");
  const std::string good = Config(dir, temp_.Path("pos"), "pz");
  // In order: no file at all, a line without '=', a storage type in the wrong case, and a base
  // directory whose parent folders do not exist.
  const std::vector<std::string> bad = {
      "",  // missing file below
      "storage.type=file\nnot a setting\n",
      Config(dir, temp_.Path("pos"), "pz", "File"),
      Config(temp_.Path("no/such/parent/"), temp_.Path("pos"), "pz"),
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    // Row 0 is only a placeholder; its path names a file that is never written.
    std::string path = i == 0 ? temp_.Path("absent.cfg") : WriteConfig("bad.cfg", bad[i]);
    eventwell_initialize(path.c_str());  // logged; the process goes on
    eventwell_writelogwithmap("login", {});
    // Must be harmless after a failed initialise, and leaves the next row to start from the same
    // state.
    eventwell_destroy();
    EXPECT_TRUE(RecordsIn(dir).empty()) << i;
  }
  // The same process can still set up a good configuration.
  eventwell_initialize(WriteConfig("good.cfg", good).c_str());
  eventwell_writelogwithmap("login", {});
  EXPECT_EQ(RecordsIn(dir).size(), 1u);
}

TEST_F(HostTest, DatabaseStorageWritesNothing) {
  // Same settings as for file storage except the type, so the missing records are due to "db"
  // alone.
  const std::string dir = temp_.Path("records/");
  eventwell_initialize(WriteConfig("db.cfg", Config(dir, temp_.Path("pos"), "pz", "db")).c_str());
  eventwell_writelogwithmap("login", {});
  EXPECT_TRUE(RecordsIn(dir).empty());
}

TEST_F(HostTest, RelativePathsFollowTheWorkingDirectory) {
  // The working directory belongs to the whole process, so it is remembered here and put back
  // below.
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(::chdir(temp_.Path("").c_str()), 0);
  // No final separator: the records still go inside the folder.
  WriteFile("rel.cfg", Config("records", "position.json", "pz"));
  eventwell_initialize("rel.cfg");
  eventwell_writelogwithmap("enter", {{"module", "05112"}});
  // Restored before the check, and before temp_ removes the folder that was the working directory.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(RecordsIn(temp_.Path("records/")).size(), 1u);
}

// Records that wait in memory because the disk takes nothing (RLIMIT_FSIZE 0 in a child of its
// own) are written when the host releases the library once there is room, and otherwise said
// to be lost, with their number.
TEST_F(HostTest, WaitingRecordsAreWrittenOrCountedAtRelease) {
  // Both rows run the same child; they differ only in whether the file size limit is lifted before
  // the release.
  struct Row {
    const char* what;
    bool room_at_release;
  } rows[] = {{"room again before the release", true}, {"still full at the release", false}};
  constexpr int kRecords = 5;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dir = temp_.Path(row.room_at_release ? "room/" : "full/");
    ASSERT_EQ(::mkdir(dir.c_str(), 0775), 0);
    const std::string cfg = WriteConfig("full.cfg", Config(dir, temp_.Path("pos"), "pz"));
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    // The size limit, the ignored signal and the redirected stderr stay in the child, so the test
    // process can go on writing files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(errors[1], 2);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      struct rlimit limit;
      ::getrlimit(RLIMIT_FSIZE, &limit);
      // Only the soft limit is set to 0. The hard limit stays, and a process without privileges
      // may raise its soft limit again up to that value.
      const rlim_t unlimited = limit.rlim_max;
      limit.rlim_cur = 0;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      eventwell_initialize(cfg.c_str());
      for (int i = 0; i < kRecords; ++i)
        eventwell_writelogwithmap("login", {{"user_id", std::to_string(i)}});
      limit.rlim_cur = unlimited;
      if (row.room_at_release) ::setrlimit(RLIMIT_FSIZE, &limit);
      // Here the waiting records are written or counted as lost. The _exit that follows keeps the
      // child from running on into the parent's checks.
      eventwell_destroy();
      ::_exit(0);
    }
    ::close(errors[1]);
    std::string said;
    char buffer[4096];
    // The parent has closed its own write end, so read returns 0 once the child is gone. Reading
    // comes before waitpid because a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof(buffer))) > 0;) said.append(buffer, n);
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal fails here, before its records are looked at.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<Json::Value> records = RecordsIn(dir);
    if (row.room_at_release) {
      ASSERT_EQ(records.size(), static_cast<size_t>(kRecords)) << said;
      for (int i = 0; i < kRecords; ++i)
        EXPECT_EQ(records[i]["user_id"].asString(), std::to_string(i));
      // With room again nothing is lost, so the release must not report a loss.
      EXPECT_EQ(said.find("released"), std::string::npos) << said;
    } else {
      EXPECT_TRUE(records.empty());
      // The records and the library's own lines that waited with them.
      const std::string mark = "the library is released, ";
      const size_t at = said.find(mark);
      ASSERT_NE(at, std::string::npos) << said;
      // atoi stops at the blank after the number. The count may exceed kRecords, because waiting
      // log lines are counted along with the records.
      EXPECT_GE(std::atoi(said.c_str() + at + mark.size()), kRecords) << said;
      // Up to 11 characters are compared with a text of 10, so this holds only if nothing follows
      // the newline: the message must be the last thing the child said.
      EXPECT_EQ(said.compare(said.find(' ', at + mark.size()), 11, " are lost\n"), 0) << said;
    }
  }
}

}  // namespace
