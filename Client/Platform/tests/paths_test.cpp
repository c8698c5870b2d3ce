/*
 * Checks the platform's path code against the real file system: it turns Windows file names into
 * native ones, joins and splits paths, finds the program's and a library's folder, and picks known
 * and runtime folders from the environment. It also covers guarded opening, where a file, log or
 * folder is refused for its kind, size or links. Many tests walk a table of cases, each pairing an
 * input with its expected result. Tests that need files work in a temporary folder held by a
 * shared fixture, and those that depend on environment variables set or unset them before the call
 * under test.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "scoped_env.h"
#include "temp_dir.h"

namespace platform {
namespace {

// One row of the name table: the name as Windows code spells it, and the exact text NativeName
// must return for it.
struct NameCase {
  const char* windows;
  const char* native;
};

TEST(NativeNameTest, MapsWindowsNames) {
  const NameCase cases[] = {
      {"PZmcServer.exe", "PZmcServer"},
      {"tools\\PZmcServer.exe", "tools/PZmcServer"},
      {"tools/PZmcServer.exe", "tools/PZmcServer"},
      {"upgrade\\yau.dll", "upgrade/libyau.so"},
      {"Penlore.DLL", "libPenlore.so"},
      {"Player.ocx", "libPlayer.so"},
      {"Player.OCX", "libPlayer.so"},
      {"nw.EXE", "nw"},
      {"C:\\dir\\x.Exe", "C:/dir/x"},
      {"skin\\main.xml", "skin/main.xml"},
      {"config.ini", "config.ini"},
      {"libz.so", "libz.so"},
      {"plain", "plain"},
      {".exe", ".exe"},  // no base name: kept
      {".dll", ".dll"},
      {"a.exe\\b.txt", "a.exe/b.txt"},  // only the last component maps
      {"a.dll/b.dll", "a.dll/libb.so"},
      {"/abs/tools/Verscout.exe", "/abs/tools/Verscout"},
      {"", ""},
      {"x.exe.bak", "x.exe.bak"},
      {"my.app.exe", "my.app"},
  };
  // The input is streamed into the failure message, since the loop otherwise gives no hint which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(NativeName(c.windows), c.native) << c.windows;
}

// Backslashes turn into slashes in both parts, exactly one slash stands between them, an absolute
// second part replaces the first, and an empty part adds no slash.
TEST(PathsTest, JoinPath) {
  EXPECT_EQ(JoinPath("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(JoinPath("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(JoinPath("/a/b", "/c"), "/c");
  EXPECT_EQ(JoinPath("/a\\b", "c\\d.txt"), "/a/b/c/d.txt");
  EXPECT_EQ(JoinPath("", "c"), "c");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
  EXPECT_EQ(JoinPath("/", "c"), "/c");
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
}

// A trailing slash does not count as an empty last component: "/a/b/" splits into "/a" and "b".
// Doubled slashes act as one, the root is its own parent, and a bare name has an empty folder.
TEST(PathsTest, BaseNameAndDirName) {
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(BaseName("a\\b\\c.exe"), "c.exe");
  EXPECT_EQ(BaseName("c.txt"), "c.txt");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(BaseName(""), "");
  EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(DirName("a\\b\\c.exe"), "a/b");
  EXPECT_EQ(DirName("/c.txt"), "/");
  EXPECT_EQ(DirName("c.txt"), "");
  EXPECT_EQ(DirName("/a/b/"), "/a");
  EXPECT_EQ(DirName("/a//b"), "/a");
  EXPECT_EQ(DirName("/"), "/");
}

TEST(PathsTest, ExePathAndModuleDir) {
  std::string exe = ExePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  // This ties the test to the name of its own executable, so renaming the build target means
  // changing this line too.
  EXPECT_EQ(BaseName(exe), "platform_paths_test");
  EXPECT_EQ(ExeDir(), DirName(exe));
  EXPECT_TRUE(DirectoryExists(ExeDir()));
  // A function of the platform's core lives in libplatform_core.so, in the suite folder.
  std::string module = ModuleDir(reinterpret_cast<const void*>(&NativeName));
  EXPECT_TRUE(FileExists(JoinPath(module, "libplatform_core.so"))) << module;
  // A static variable lives in the image of the test program itself, so its address must lead to
  // the executable's folder. A local variable would not do, as the stack belongs to no module.
  static int here = 0;
  EXPECT_EQ(ModuleDir(&here), ExeDir());
}

class TempDirTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test builds paths from an
  // empty folder name, which would put them at the root.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  vtest::TempDir temp_{"paths_test"};
  // Members are initialised in the order they are declared, so this must stay below temp_, whose
  // path it reads.
  const std::string dir_ = temp_.path();
};

TEST_F(TempDirTest, FilesAndFolders) {
  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_FALSE(FileExists(dir_));
  // Mixed separators and a trailing slash on purpose: the folder made must be x/y/z, not one whose
  // name holds a backslash.
  std::string deep = dir_ + "/x/y\\z/";
  EXPECT_TRUE(CreateDirectories(deep));
  EXPECT_TRUE(DirectoryExists(dir_ + "/x/y/z"));
  EXPECT_TRUE(CreateDirectories(deep));  // already there
  std::string file = dir_ + "/x/f.txt";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(CreateDirectories(file + "/sub"));  // a file is in the way
  EXPECT_FALSE(FileExists(dir_ + "/missing"));
  EXPECT_FALSE(FileExists(""));
}

TEST(KnownFolderTest, FollowsXdgAndOverrides) {
  vtest::ScopedEnv env;
  env.Set("HOME", "/home/tester");
  // These are cleared first so that the next results come from HOME and the built-in defaults, not
  // from the environment of whoever runs the test.
  env.Unset("XDG_DATA_HOME");
  env.Unset("XDG_STATE_HOME");
  env.Unset("TMPDIR");
  env.Unset("VANTREL_APPDATA");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kAppData), "/home/tester/.local/share");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kLocalAppData), "/home/tester/.local/state");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kDocuments), "/home/tester/Documents");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kDesktop), "/home/tester/Desktop");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kTemp), "/tmp");
  // The trailing slash must be gone from the result: "/xdg/data/" comes back as "/xdg/data", and
  // likewise for TMPDIR below.
  env.Set("XDG_DATA_HOME", "/xdg/data/");
  env.Set("XDG_STATE_HOME", "/xdg/state");
  env.Set("TMPDIR", "/var/tmp/");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kAppData), "/xdg/data");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kLocalAppData), "/xdg/state");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kTemp), "/var/tmp");
  // XDG_DATA_HOME is still set here, which shows that this override wins over it.
  env.Set("VANTREL_APPDATA", "/test/appdata");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kAppData), "/test/appdata");
}

TEST_F(TempDirTest, RuntimeDirIsPrivate) {
  vtest::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", dir_);
  std::string rt = RuntimeDir();
  EXPECT_EQ(rt, dir_ + "/vantrel");
  struct stat st;
  ASSERT_EQ(stat(rt.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call meets the folder the first one made and must accept it, giving the same path.
  EXPECT_EQ(RuntimeDir(), rt);

  env.Unset("XDG_RUNTIME_DIR");
  env.Unset("TMPDIR");
  std::string fallback = RuntimeDir();
  EXPECT_EQ(fallback, "/tmp/vantrel-" + std::to_string(getuid()));
  EXPECT_TRUE(DirectoryExists(fallback));
}

// Without XDG_RUNTIME_DIR the shared temporary folder is used only through a folder that is
// ours alone; one that another user made first (or opened, or a link) is refused for one in
// our own state folder, which the same rules guard.
TEST_F(TempDirTest, RuntimeFallbackIsUsedOnlyWhenPrivate) {
  vtest::ScopedEnv env;
  env.Unset("XDG_RUNTIME_DIR");
  const std::string uid = std::to_string(getuid());
  struct Case {
    const char* what;
    // Runs after the base folders exist but before RuntimeDir is called, so it decides what
    // RuntimeDir finds at the shared name.
    std::function<void(const std::string& dir)> make;  // prepares the folder `dir`
    bool used;
  };
  const Case cases[] = {
      {"missing: made private", [](const std::string&) {}, true},
      {"ours and private", [](const std::string& d) { mkdir(d.c_str(), 0700); }, true},
      {"open to others",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         // mkdir's mode is cut down by the umask, so a separate chmod is needed to be sure of the
         // full 0777.
         chmod(d.c_str(), 0777);
       },
       false},
      {"readable by the group",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0750);
       },
       false},
      {"a link to a private folder of ours",
       [](const std::string& d) {
         // The link's target would pass by itself, being ours and 0700, so a refusal can come only
         // from the link.
         mkdir((d + ".real").c_str(), 0700);
         symlink((d + ".real").c_str(), d.c_str());
       },
       false},
      {"a file", [](const std::string& d) { std::ofstream(d) << "x"; }, false},
      {"another user's",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         // Giving a folder away usually needs privileges. When chown fails the folder is removed
         // again, and its absence tells the loop below to skip the case.
         if (chown(d.c_str(), getuid() + 1, getgid()) != 0) rmdir(d.c_str());
       },
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own base, such as dir_/0 and dir_/1, so a folder left by one case cannot
    // sway the next.
    const std::string base = dir_ + "/" + std::to_string(round++);
    ASSERT_TRUE(CreateDirectories(base + "/tmp"));
    env.Set("TMPDIR", base + "/tmp");
    env.Set("XDG_STATE_HOME", base + "/state");
    const std::string shared = base + "/tmp/vantrel-" + uid;
    c.make(shared);
    // access follows links, but the link case has an existing target and so is not skipped here.
    if (!c.used && access(shared.c_str(), F_OK) != 0) continue;  // could not give it away
    const std::string expected = c.used ? shared : base + "/state/vantrel-runtime-" + uid;
    EXPECT_EQ(RuntimeDir(), expected);
    struct stat st;
    // lstat looks at the name itself, so a link to a good folder would fail the directory check
    // that follows.
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
  }

  // When neither folder can be had privately, there is none rather than an unsafe one.
  const std::string base = dir_ + "/none";
  ASSERT_TRUE(CreateDirectories(base + "/tmp/vantrel-" + uid));
  ASSERT_TRUE(CreateDirectories(base + "/state/vantrel-runtime-" + uid));
  chmod((base + "/tmp/vantrel-" + uid).c_str(), 0777);
  // Here others may only read and enter, not write, and that is enough for a refusal.
  chmod((base + "/state/vantrel-runtime-" + uid).c_str(), 0755);
  env.Set("TMPDIR", base + "/tmp");
  env.Set("XDG_STATE_HOME", base + "/state");
  EXPECT_EQ(RuntimeDir(), "");
}

TEST_F(TempDirTest, ReadRegularFileRefusesWhatIsNoPlainFileOrTooLarge) {
  const std::string plain = dir_ + "/plain";
  { std::ofstream(plain, std::ios::binary) << std::string(1000, 'x'); }
  const std::string fifo = dir_ + "/fifo";
  // A plain blocking open of a FIFO for reading waits for a writer, so this case also shows that
  // the call returns at all.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    std::size_t cap;
    bool ok;
  };
  // The cap is inclusive: the 1000-byte file passes at 1000 and fails at 999. The device has no
  // end, so reading it until the end would not finish.
  const Case cases[] = {
      {"plain file within the cap", plain, 1000, true},
      {"one byte over the cap", plain, 999, false},
      {"a FIFO with no writer", fifo, 1 << 20, false},
      {"an endless device", "/dev/zero", 1 << 20, false},
      {"a folder", dir_, 1 << 20, false},
      {"a missing file", dir_ + "/none", 1 << 20, false},
  };
  for (const auto& c : cases) {
    // The preset text shows that a refused read leaves the caller's data alone, while the error
    // must name the path.
    std::string data = "untouched", error;
    EXPECT_EQ(ReadRegularFile(c.path, c.cap, &data, &error), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(data, std::string(1000, 'x')) << c.what;
    } else {
      EXPECT_EQ(data, "untouched") << c.what;
      EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
    }
  }
}

// A log opens only as a file of its own: what any other name leads to stays as it was, and
// nothing waits on a FIFO.
TEST_F(TempDirTest, OpenLogForAppendingOpensOnlyTheLogsOwnFile) {
  const std::string victim = dir_ + "/victim";
  { std::ofstream(victim, std::ios::binary) << "victim"; }
  const std::string kept = dir_ + "/kept.log";
  { std::ofstream(kept, std::ios::binary) << "old\n"; }
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/symlink.log").c_str()), 0);
  // Opening this link with plain creation flags would make its target, so the end of the test
  // checks that "none" is still missing.
  ASSERT_EQ(symlink((dir_ + "/none").c_str(), (dir_ + "/dangling.log").c_str()), 0);
  // A hard link is an ordinary file to the eye; its link count, now 2, is what sets it apart from
  // kept.log with its count of 1.
  ASSERT_EQ(link(victim.c_str(), (dir_ + "/hardlink.log").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo.log").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    int error;  // 0: opened
    std::string after;
  };
  const Case cases[] = {
      {"a new file", dir_ + "/new.log", 0, "line\n"},
      {"a file of its own, appended", kept, 0, "old\nline\n"},
      {"a link to another file", dir_ + "/symlink.log", ELOOP, ""},
      {"a link to nothing", dir_ + "/dangling.log", ELOOP, ""},
      {"a hard link", dir_ + "/hardlink.log", EMLINK, ""},
      {"a FIFO", dir_ + "/fifo.log", EACCES, ""},
      {"a folder", dir_, EACCES, ""},
      {"a device", "/dev/null", EACCES, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an errno left by an earlier case cannot satisfy the check below.
    errno = 0;
    const int fd = OpenLogForAppending(c.path);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "line\n", 5), 5);
    close(fd);
    std::ifstream in(c.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after);
  }
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
  EXPECT_FALSE(FileExists(dir_ + "/none"));
}

// Whether the open made the file, and a log open for reading too.
TEST_F(TempDirTest, OpenLogForAppendingSaysWhetherItMadeTheFile) {
  const std::string log = dir_ + "/made.log";
  // The order matters: the first round makes the log, the second finds it standing.
  for (bool want_made : {true, false}) {
    // Starts as the opposite of what is expected, so a call that leaves the flag unwritten fails
    // the check.
    bool created = !want_made;
    const int fd = OpenLogForAppending(log, /*read_too=*/true, &created);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(created, want_made);
    EXPECT_EQ(write(fd, "ab", 2), 2);
    char back[2] = {};
    // Reads from offset 0 whatever the append position; after the second round the file holds
    // "abab", and its first two bytes are still "ab".
    EXPECT_EQ(pread(fd, back, 2, 0), 2);
    EXPECT_EQ(std::string(back, 2), "ab");
    close(fd);
  }
  // Starts true, so the final check proves that a failed open sets the flag to false.
  bool created = true;
  ASSERT_EQ(mkfifo((dir_ + "/fifo.log").c_str(), 0600), 0);
  EXPECT_EQ(OpenLogForAppending(dir_ + "/fifo.log", /*read_too=*/true, &created), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(created);
}

// A log's folder is opened, made when missing, never through a link at its name: nothing is
// made where the link leads, and the log opened beneath the folder stays in it.
TEST_F(TempDirTest, OpenOwnFolderRefusesALinkAtTheFoldersName) {
  ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/none").c_str(), (dir_ + "/dangling").c_str()), 0);
  { std::ofstream(dir_ + "/file", std::ios::binary) << "x"; }
  struct Case {
    const char* name;
    std::string path;
    int error;  // 0: opened
  };
  // The second row relies on the first having made a/logs, so these two must keep their order. In
  // that second round x.log exists already and is opened again.
  const Case cases[] = {
      {"a new folder and its parent", dir_ + "/a/logs", 0},
      {"a folder that stands", dir_ + "/a/logs", 0},
      {"a link to a folder", dir_ + "/linked", ELOOP},
      {"a link to nothing", dir_ + "/dangling", ELOOP},
      {"a file", dir_ + "/file", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int dir = OpenOwnFolder(c.path);
    if (c.error != 0) {
      EXPECT_EQ(dir, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(dir, 0);
    // The log is opened through the folder's descriptor and then looked for by path below, which
    // shows that the descriptor stands for the folder of that name.
    const int fd = OpenLogForAppendingAt(dir, "x.log");
    EXPECT_GE(fd, 0);
    close(fd);
    close(dir);
    EXPECT_TRUE(FileExists(c.path + "/x.log"));
  }
  EXPECT_FALSE(FileExists(dir_ + "/none"));
  EXPECT_FALSE(FileExists(dir_ + "/elsewhere/x.log"));
}

}  // namespace
}  // namespace platform
