// Folder commands over a temporary tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cmd_runner.h"
#include "test_support.h"
#include "uDirectoryMgr.h"

using namespace taskverbs;
using tvtest::ReadFile;
using tvtest::RunCmd;
using tvtest::WriteFile;

namespace fs = std::filesystem;

namespace {

// Runs the folder commands through RunCmd against a real tree below the fixture's temporary folder
// and then checks the disk as well as the text answer. MakeTree builds the same five files each
// time, and Files turns what is left into a sorted list that can be compared in one step. Commands
// answer "true" or "false", several folders go in one argument joined by "|", and the clear
// command takes JSON instead.
class FolderCmdTest : public tvtest::TempDirTest {
 protected:
  // A small book folder: files at two depths, an empty subfolder.
  void MakeTree(const std::string& root) {
    fs::create_directories(root + "/章节/图片");
    fs::create_directories(root + "/empty");
    WriteFile(root + "/book.xml", "<b/>");
    WriteFile(root + "/cover.jpg", "jpg");
    // The upper-case extension is deliberate: the clear test's ".xml" filter has to keep this file
    // too.
    WriteFile(root + "/章节/一.XML", "<c/>");
    WriteFile(root + "/章节/图片/p.png", "png");
    WriteFile(root + "/章节/notes", "n");
  }
  // Lists regular files only, so empty folders do not show up and tests check those with
  // is_directory. Sorting is needed because directory iteration has no fixed order.
  std::vector<std::string> Files(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FolderCmdTest, CreateAndExist) {
  struct Case {
    std::string args, create, exists_after;
  } cases[] = {
      {dir_ / "a/b/课程", "true", "true"},
      {dir_ / "a/b/课程", "true", "true"},  // already there
      {"   ", "false", "false"},
  };
  // The order of the cases matters: the second finds the folder the first one made and must still
  // answer "true".
  for (const Case& c : cases) {
    EXPECT_EQ(RunCmd(TCmdCreateDir::Class(), c.args), c.create) << c.args;
    EXPECT_EQ(RunCmd(TCmdExistDir::Class(), c.args), c.exists_after) << c.args;
  }
  WriteFile(dir_ / "file", "x");
  EXPECT_EQ(RunCmd(TCmdExistDir::Class(), dir_ / "file"), "false");
  // The parent here is a regular file, so no folder can be made below it.
  EXPECT_EQ(RunCmd(TCmdCreateDir::Class(), dir_ / "file/sub"), "false");
}

TEST_F(FolderCmdTest, DeleteOneOrSeveral) {
  MakeTree(dir_ / "one");
  EXPECT_EQ(RunCmd(TCmdDeleteDir::Class(), dir_ / "one"), "true");
  EXPECT_FALSE(fs::exists(dir_ / "one"));
  EXPECT_EQ(RunCmd(TCmdDeleteDir::Class(), dir_ / "one"), "false");

  MakeTree(dir_ / "x");
  MakeTree(dir_ / "y");
  // "/" binds tighter than "+", so this builds "<dir>/x|<dir>/missing|<dir>/y". One missing entry
  // does not spoil the result as long as something was deleted.
  EXPECT_EQ(RunCmd(TCmdDeleteDir::Class(), dir_ / "x|" + dir_ / "missing|" + dir_ / "y"), "true");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "y"));
  // Nothing of the list was there, so nothing was deleted.
  EXPECT_EQ(RunCmd(TCmdDeleteDir::Class(), dir_ / "x|" + dir_ / "y"), "false");
}

TEST_F(FolderCmdTest, DeletingALinkKeepsWhatItPointsTo) {
  MakeTree(dir_ / "kept");
  fs::create_directory_symlink(dir_ / "kept", dir_ / "link");
  EXPECT_EQ(RunCmd(TCmdDeleteDir::Class(), dir_ / "link"), "true");
  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_EQ(Files(dir_ / "kept").size(), 5u);
}

TEST_F(FolderCmdTest, ClearKeepsTheFilterExtensionAndTheFolders) {
  struct Case {
    std::string filter;
    std::vector<std::string> left;
  } cases[] = {
      {".xml", {"book.xml", "章节/一.XML"}},
      {" .png ", {"章节/图片/p.png"}},
      {"*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // c is a reference into the array, so the subtraction gives the case index and each case gets
    // its own tree: t0, t1, t2.
    const std::string root = dir_ / ("t" + std::to_string(&c - cases));
    MakeTree(root);
    EXPECT_EQ(RunCmd(TCmdClearDir::Class(),
                     R"({"dirs":")" + root + R"(","filter":")" + c.filter + R"("})"),
              "true");
    // The filter names what stays: " .png " is trimmed and leaves only p.png, while "*" leaves no
    // file at all.
    EXPECT_EQ(Files(root), c.left);
    EXPECT_TRUE(fs::is_directory(root + "/章节/图片"));
    EXPECT_TRUE(fs::is_directory(root + "/empty"));
  }
}

TEST_F(FolderCmdTest, ClearSeveralAndMissingFolders) {
  MakeTree(dir_ / "a");
  MakeTree(dir_ / "b");
  // Backslashes in the argument are path separators, not JSON escapes.
  std::string b_back = dir_ / "b";
  std::replace(b_back.begin(), b_back.end(), '/', '\\');
  EXPECT_EQ(RunCmd(TCmdClearDir::Class(),
                   R"({"dirs":")" + dir_ / "a|" + b_back + R"(|/no/such","filter":".jpg"})"),
            "true");
  EXPECT_EQ(Files(dir_ / "a"), std::vector<std::string>{"cover.jpg"});
  EXPECT_EQ(Files(dir_ / "b"), std::vector<std::string>{"cover.jpg"});
  EXPECT_EQ(RunCmd(TCmdClearDir::Class(), R"({"dirs":")" + dir_ / "missing" + R"(","filter":"*"})"),
            "true");
  EXPECT_THROW(RunCmd(TCmdClearDir::Class(), "not json"), std::exception);
  // Valid JSON without "filter" throws as well, rather than falling back to some default.
  EXPECT_THROW(RunCmd(TCmdClearDir::Class(), R"({"dirs":"x"})"), std::exception);
}

TEST_F(FolderCmdTest, CopyMergesWithoutOverwritingAndKeepsTheCurrentFolder) {
  MakeTree(dir_ / "src");
  fs::create_directories(dir_ / "dst");
  WriteFile(dir_ / "dst/book.xml", "mine");
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(RunCmd(TCmdDirCpy::Class(), dir_ / "src|" + dir_ / "dst"), "true");
  EXPECT_EQ(fs::current_path(), cwd);
  // This compares names only, so the contents are checked separately below.
  EXPECT_EQ(Files(dir_ / "dst"), Files(dir_ / "src"));
  EXPECT_EQ(ReadFile(dir_ / "dst/book.xml"), "mine");
  EXPECT_EQ(ReadFile(dir_ / "dst/章节/图片/p.png"), "png");
  EXPECT_TRUE(fs::is_directory(dir_ / "dst/empty"));

  // Relative paths are taken from the current folder.
  fs::current_path(dir_.path());
  EXPECT_EQ(RunCmd(TCmdDirCpy::Class(), "src|rel/copy"), "true");
  // The current folder belongs to the whole process, so it is put back before the later checks and
  // tests.
  fs::current_path(cwd);
  EXPECT_EQ(Files(dir_ / "rel/copy").size(), 5u);

  struct Case {
    std::string args;
  } refused[] = {
      {dir_ / "missing|" + dir_ / "t1"},
      {dir_ / "src"},
      {dir_ / "src|" + dir_ / "t2|x"},
      {dir_ / "src|" + dir_ / "src/inner"},
  };
  // Refused in turn: a missing source, one item, three items, and a target inside its own source.
  for (const Case& c : refused) EXPECT_EQ(RunCmd(TCmdDirCpy::Class(), c.args), "false") << c.args;
  EXPECT_FALSE(fs::exists(dir_ / "t1"));
  EXPECT_FALSE(fs::exists(dir_ / "src/inner"));
}

TEST_F(FolderCmdTest, EmptyMeansNoFileAtAnyDepth) {
  fs::create_directories(dir_ / "e/a/b");
  fs::create_directories(dir_ / "f/a/b");
  // A file of zero bytes still counts as a file, while the nested folders under "e" do not.
  WriteFile(dir_ / "f/a/b/deep.txt", "");
  EXPECT_EQ(RunCmd(TCmdIsDirEmpty::Class(), dir_ / "e"), "true");
  EXPECT_EQ(RunCmd(TCmdIsDirEmpty::Class(), dir_ / "f"), "false");
}

}  // namespace
