// The reports through the real usage-log library, down to its record files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "UsageRecordFiles.h"
#include "UsageReports.h"
#include "UsageTestSupport.h"

namespace {

namespace pt = boost::property_tree;

using usage_test::RecordsIn;

using EventwellRecords = usage_test::RegistryTest;

TEST_F(EventwellRecords, FirstRunRecordsReachTheRecordFiles) {
  const std::string records_dir = temp_.Path("records/");
  const std::string config = temp_.Path("tray/eventwell.cfg");
  // The folder is written out in full, without the "%AppData%" mark, so the library can use this
  // file as it stands. The server address is on the loopback interface, so no record leaves the
  // machine.
  usage_test::WriteFile(config, "storage.type=file\nstorage.basedir=" + records_dir +
                                    "\nstorage.nextPosition=" + temp_.Path("position.json") +
                                    "\nupload.time.interval=0\nupload.log.number=50\n"
                                    "ekp.logcenter.server.url=http://127.0.0.1:1/svc/\n"
                                    "ekp.logcenter.client.app=pz\n");

  gantrel::usage::UsageDeps deps = gantrel::usage::DefaultUsageDeps();  // the real library
  deps.machine = usage_test::FixedMachine();
  // Nothing has created this flag in the test's fresh folder, so the run counts as the first one
  // and writes the "install" record.
  deps.first_run_flag = temp_.Path("AppData/vantrel/frflag");
  deps.log = nullptr;
  gantrel::usage::TrayUsageReports reports(std::move(deps));
  reports.SetApplicationName("pz");
  reports.SetInstalledVersion("3.2.1");
  reports.Initialize(config);
  // Runs the thread's body on the test's own thread, after the name, version and library are set
  // up, because its records need all three. With no gate given, its writes are not held back.
  std::string app_session = reports.FirstRunMonitorThread();
  reports.CloseRunSession(app_session);
  reports.Destroy();

  std::vector<pt::ptree> records = RecordsIn(records_dir);
  // Has to stop the test on a wrong count, since the checks below index up to records[3].
  // RecordsIn keeps file and line order, so the position stands for the order of writing.
  ASSERT_EQ(records.size(), 4u);
  const char* const kEvents[] = {"install", "trigger", "enter", "quit"};
  const char* const kModules[] = {"05111", "05112", "05112", "05112"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(kEvents[i]);
    EXPECT_EQ(records[i].get<std::string>("action", ""), kEvents[i]);
    EXPECT_EQ(records[i].get<std::string>("module", ""), kModules[i]);
    EXPECT_EQ(records[i].get<std::string>("client_id", ""), "1679034f201a7e6dd4b7b0205e610a76");
    EXPECT_EQ(records[i].get<std::string>("product", ""), "pz");
    EXPECT_EQ(records[i].get<std::string>("pz_version", ""), "3.2.1");
  }
  EXPECT_EQ(records[0].get<std::string>("resolution", ""), "1920*1040");
  EXPECT_EQ(records[2].get<std::string>("session_id", ""), app_session);
  EXPECT_EQ(records[3].get<std::string>("session_id", ""), app_session);
}

// Writes `text` to `path`; false when it cannot.
bool Put(const std::string& path, const std::string& text) {
  // No O_CREAT: the target has to exist already, as the /proc files do. The text goes out in one
  // write, because the kernel takes an id map only once and whole; a short write counts as
  // failure.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

// AppData full when the tray starts (a small tmpfs, mounted in a user and mount namespace of a
// child of its own): the settings cannot be copied there, yet the records of that run reach
// the user's folder once there is room, and nothing lands under the working folder.
TEST_F(EventwellRecords, AFullAppDataAtTheStartStillKeepsTheRunsRecords) {
  const std::string app_data = temp_.Path("AppData"), work = temp_.Path("work");
  ASSERT_TRUE(std::filesystem::create_directories(app_data));
  ASSERT_TRUE(std::filesystem::create_directories(work));
  const std::string config = temp_.Path("tray/eventwell.cfg");
  usage_test::WriteFile(config,
                        "storage.type=file\nstorage.basedir=%AppData%/vantrel/usage/\n"
                        "storage.nextPosition=%AppData%/vantrel/usage-position.json\n"
                        "upload.time.interval=60\nupload.log.number=50\n"
                        "ekp.logcenter.server.url=\nekp.logcenter.client.app=pz\n");
  constexpr int kRecords = 20, kNoNamespace = 77;
  // Failed expectations in the forked child would not reach this process, so the child sends its
  // log and counts through the pipe and the parent does the checking.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // Read before the child enters its user namespace, where the ids show as the overflow id until
  // the maps are written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // With uid 1000 the map reads "0 1000 1": id 0 inside is 1000 outside, for one id. The mount
    // is seen only in the child's namespace and goes away with it.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !Put("/proc/self/setgroups", "deny") ||
        !Put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !Put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount("none", app_data.c_str(), "tmpfs", 0, "size=256k,nr_inodes=64") != 0)
      ::_exit(kNoNamespace);
    // What an earlier run left, then no block and no inode to spare.
    ::mkdir((app_data + "/vantrel").c_str(), 0755);
    // 256k is 64 blocks of 4096 bytes, so the loop below ends after at most 64 writes, when write
    // reports that no space is left.
    const int big = ::open((app_data + "/big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (::write(big, block.data(), block.size()) > 0) {
    }
    ::close(big);
    // Empty files use up inodes without needing blocks. The count rises only after a successful
    // open, so it ends as the number of files made, f0 to f(fillers-1), which is what the removal
    // below relies on.
    int fillers = 0;
    for (int fd; (fd = ::open((app_data + "/f" + std::to_string(fillers)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) >= 0;
         ++fillers)
      ::close(fd);

    ::chdir(work.c_str());
    ::setenv("VANTREL_APPDATA", app_data.c_str(), 1);
    std::string said;
    gantrel::usage::UsageDeps deps = gantrel::usage::DefaultUsageDeps();  // the real library
    deps.machine = usage_test::FixedMachine();
    deps.first_run_flag = temp_.Path("frflag");
    deps.log = [&said](int, const std::string& text) { said += text + "\n"; };
    gantrel::usage::TrayUsageReports reports(std::move(deps));
    reports.SetApplicationName("pz");
    // Has to come while the folder is still full, so that copying the settings fails and the
    // fallback in memory is used.
    reports.Initialize(config);
    // The first-run thread is not started here, so these records carry an empty client id; only
    // their number is checked.
    for (int i = 0; i < kRecords; ++i) reports.ReportTrigger("05112", "pz");
    ::unlink((app_data + "/big").c_str());  // room again
    for (int i = 0; i < fillers; ++i) ::unlink((app_data + "/f" + std::to_string(i)).c_str());
    // Comes after the room is made and before the count: records made while the disk was full can
    // reach the folder only from here on.
    reports.Destroy();

    // With the mark left in, "%AppData%/vantrel/usage/" would be a relative path and create its
    // folders below the working folder, which is `work` by now; so the count has to be 0.
    size_t in_work = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
      (void)entry;
      ++in_work;
    }
    said += "records=" + std::to_string(RecordsIn(app_data + "/vantrel/usage/").size()) +
            " in_work=" + std::to_string(in_work) + "\n";
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[4096];
  // Reads until the child's end closes, which works only because the parent closed its own write
  // end first. Reading before waitpid keeps a child with more output than the pipe holds from
  // blocking forever.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;) said.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // Tested before the check for 0, so a system that refuses the namespace or the mount skips the
  // test instead of failing it.
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no user namespace for a small tmpfs";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Shows that the settings copy really failed; without this, the right record count could also
  // come from a folder that was never full.
  EXPECT_NE(said.find("the settings are kept in memory"), std::string::npos) << said;
  EXPECT_NE(said.find("records=" + std::to_string(kRecords) + " in_work=0\n"), std::string::npos)
      << said;
}

}  // namespace
