#include "platform/library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace platform {
namespace {

using AddFn = int (*)(int, int);
using NameFn = const char* (*)();

TEST(LibraryTest, LoadsByWindowsNameFromAFolder) {
  std::string error;
  auto lib = Library::Load("Platest.dll", TEST_HELPER_DIR, &error);
  ASSERT_TRUE(lib) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(lib->path(), std::string(TEST_HELPER_DIR) + "/libPlatest.so");
  auto add = lib->Function<AddFn>("platest_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_STREQ(lib->Function<NameFn>("platest_name")(), "Platest");
  EXPECT_EQ(lib->Symbol("no_such_symbol"), nullptr);
}

TEST(LibraryTest, LoadsByPathAndWithFolderInTheName) {
  std::string error;
  auto by_path = Library::Load(std::string(TEST_HELPER_DIR) + "/Platest.DLL", "", &error);
  ASSERT_TRUE(by_path) << error;
  EXPECT_EQ(by_path->Function<AddFn>("platest_add")(1, 1), 2);

  std::string parent = DirName(TEST_HELPER_DIR);
  std::string sub = BaseName(TEST_HELPER_DIR);
  auto with_folder = Library::Load(sub + "\\Platest.dll", parent, &error);
  ASSERT_TRUE(with_folder) << error;
  EXPECT_EQ(with_folder->path(), std::string(TEST_HELPER_DIR) + "/libPlatest.so");
}

TEST(LibraryTest, FallsBackToTheLoader) {
  // libc is found by the loader's own search.
  std::string error;
  auto libc = Library::Load("libc.so.6", "/nonexistent", &error);
  ASSERT_TRUE(libc) << error;
  EXPECT_NE(libc->Symbol("strlen"), nullptr);
  EXPECT_FALSE(libc->path().empty());
}

TEST(LibraryTest, ReportsTheLoaderMessage) {
  std::string error;
  EXPECT_FALSE(Library::Load("NoSuchLibrary.dll", TEST_HELPER_DIR, &error));
  EXPECT_NE(error.find("libNoSuchLibrary.so"), std::string::npos) << error;

  // A file that is no library.
  vtest::TempDir temp("library_test");
  ASSERT_FALSE(temp.path().empty());
  std::string dir = temp.path();
  std::ofstream(dir + "/libBroken.so") << "not an ELF file";
  error.clear();
  EXPECT_FALSE(Library::Load("Broken.dll", dir, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Library::Load("", "", &error));
  EXPECT_FALSE(error.empty());
}

// A library loaded through a link (as the loader meets libespeak-ng.so.1) is held by its file:
// it stays after its last handle closes. An address in no library holds nothing. The library
// is a copy of its own, so the others' tests load theirs afresh.
TEST(LibraryTest, KeepLoadedHoldsALibraryLoadedByAnotherName) {
  vtest::TempDir temp("keep_loaded");
  ASSERT_FALSE(temp.path().empty());
  const std::string file = temp.path() + "/libPlatestKept.so.1.0";
  const std::string link = temp.path() + "/libPlatestKept.so.1";
  std::filesystem::copy_file(std::string(TEST_HELPER_DIR) + "/libPlatest.so", file);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  void* handle = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const void* address = dlsym(handle, "platest_add");
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(KeepLoaded(address));
  dlclose(handle);
  void* again = dlopen(link.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(again, nullptr) << "the library was unloaded";
  if (again) dlclose(again);

  int on_the_stack = 0;
  EXPECT_FALSE(KeepLoaded(&on_the_stack));
}

// A module joins its workers when it is unloaded, with the loader's lock held (dlclose runs
// the module's destructors under it). A worker that converts text just then, the first time
// on its thread, must not need that lock: the unload would wait for it for ever.
TEST(LibraryTest, UnloadJoinsAWorkerThatConvertsTextMeanwhile) {
  // In a process of its own, so that a hang is reported rather than hanging the run.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lib = Library::Load("Platest.dll", TEST_HELPER_DIR);
    if (!lib) _exit(2);
    lib->Function<void (*)(void (*)())>("platest_work_at_unload")([] {
      if (Utf8ToAnsi("\xe4\xb8\xad") != "\xd6\xd0") _exit(3);  // 中 in GBK
    });
    lib.reset();
    _exit(0);
  }
  int status = 0;
  const bool ended =
      vtest::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the unload never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace platform
