// Mounting book packages through the mount client stand-in of the suite folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cmd_runner.h"
#include "shared_data_zip.h"
#include "suite_dir.h"
#include "test_support.h"
#include "uMountMgr.h"

using namespace taskverbs;
using tvtest::RunCmd;

namespace fs = std::filesystem;

namespace {

void MakePackage(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] :
       {std::pair<std::string, std::string>{"book.xml", "<book/>"}, {"页/1.html", "<p>一</p>"}}) {
    zip_source_t* src = zip_source_buffer(z, strdup(data.c_str()), data.size(), 1);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

using MountCmdTest = tvtest::TempDirTest;

// First in this file: the client is loaded once per process and then kept.
TEST_F(MountCmdTest, WithoutTheMountClientNothingMounts) {
  tvtest::CmdHost host(dir_ / "host");  // no plugins/62/bin/Dokan there
  MakePackage(dir_ / "book.eln");
  EXPECT_EQ(RunCmd(TCmdMount::Class(), dir_ / "book.eln"), "");
  EXPECT_EQ(RunCmd(TCmdUnMount::Class(), dir_ / "book.eln"), "false");
}

TEST_F(MountCmdTest, MountShowsThePackageUntilUnmounted) {
  tvtest::CmdHost host(vtest::SuiteDir());  // the client lives in the suite's plugins/62/bin/Dokan/
  fs::create_directories(dir_ / "书");
  const std::string eln = dir_ / "书/第一册.eln";
  MakePackage(eln);

  const std::string point = RunCmd(TCmdMount::Class(), eln);
  ASSERT_FALSE(point.empty());
  EXPECT_EQ(point.find(dir_.path()), 0u);  // below this test's runtime folder
  EXPECT_EQ(tvtest::ReadFile(point + "/book.xml"), "<book/>");
  EXPECT_EQ(tvtest::ReadFile(point + "/页/1.html"), "<p>一</p>");
  EXPECT_EQ(RunCmd(TCmdMount::Class(), eln), point);  // mounted once

  EXPECT_EQ(RunCmd(TCmdUnMount::Class(), eln), "true");
  EXPECT_FALSE(fs::exists(point));
  EXPECT_EQ(RunCmd(TCmdUnMount::Class(), eln), "false");

  tvtest::WriteFile(dir_ / "plain.eln", "not a package");
  // Entries that share one copy of their data would unpack a small file many times over.
  tvtest::WriteFile(dir_ / "shared.eln", vtest::SharedDataZip(200, std::string(4096, 'x')));
  for (const std::string& bad :
       {dir_ / "missing.eln", dir_ / "plain.eln", dir_ / "shared.eln", std::string()})
    EXPECT_EQ(RunCmd(TCmdMount::Class(), bad), "") << bad;
}

}  // namespace
