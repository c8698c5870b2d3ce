/*
 * Checks the open, save and folder dialogs when a policy callback or the VANTREL_DIALOG_ANSWER
 * variable answers in place of a person. A test fills in a request, sets the answer, calls the
 * dialog, then looks at what came back: the buffer, the error code, the log line or the history.
 * An answer that the flags or the buffer size rule out ends as a cancel with its reason in the
 * log. Variable, policy and history are shared by the whole process, so Reset() runs before and
 * after a test.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileDialogTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"filedlg"};
  void SetUp() override {
    Reset();
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    fs::create_directories(dir_ + "/books");
    // Open() asks for OFN_FILEMUSTEXIST, so the files that tests pick must really be there; their
    // content does not matter.
    for (const char* name : {"a.mtbk", "b.mtbk", "c.txt"}) std::ofstream(dir_ + "/books/" + name);
  }
  void TearDown() override {
    Reset();
    std::error_code ec;
  }
  static void Reset() {
    unsetenv("VANTREL_DIALOG_ANSWER");
    SetFileDialogPolicy(nullptr);
    ClearFileDialogHistory();
  }
  OPENFILENAME Open(bool multi) const {
    OPENFILENAME ofn;
    // The length is spelled out because a plain literal would end at its first NUL: 14 characters
    // and a NUL, 6 and a NUL, then the closing NUL make 23.
    ofn.lpstrFilter = std::string("mtbk file only\0*.mtbk\0\0", 23);
    ofn.nMaxFile = 1024;
    ofn.lpstrInitialDir = dir_ + "/books";
    ofn.lpstrTitle = "pick";
    ofn.Flags =
        OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | (multi ? OFN_ALLOWMULTISELECT : 0);
    return ofn;
  }
  std::string dir_;
};

TEST_F(FileDialogTest, WithoutAnAnswerEveryDialogIsCancelled) {
  OPENFILENAME ofn = Open(false);
  ofn.lpstrFile = "proposed.mtbk";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GetOpenFileName(&ofn));
  setenv("VANTREL_DIALOG_ANSWER", "", 1);
  EXPECT_FALSE(GetSaveFileName(&ofn));
  EXPECT_EQ(SHBrowseForFolder(BROWSEINFO{nullptr, "where", BIF_NEWDIALOGSTYLE}), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "open dialog \"pick\": (cancelled)\nsave dialog \"pick\": (cancelled)\n"
            "folder dialog \"where\": (cancelled)\n");
  EXPECT_EQ(ofn.lpstrFile, "proposed.mtbk");  // untouched
  // A cancel is not an error, so the code stays 0.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  auto history = FileDialogHistory();
  ASSERT_EQ(history.size(), 3u);
  // The request shows the filter with a bar in place of the inner NUL and without the closing
  // ones.
  EXPECT_EQ(history[0].request.filter, "mtbk file only|*.mtbk");
  EXPECT_EQ(history[0].request.file_name, "proposed.mtbk");
  EXPECT_EQ(history[1].request.kind, FileDialogKind::kSave);
  EXPECT_EQ(history[2].request.flags, BIF_NEWDIALOGSTYLE);
}

TEST_F(FileDialogTest, EnvironmentAnswersInTheWindowsBufferForm) {
  // One file: its full path (relative answers are taken below the initial folder).
  setenv("VANTREL_DIALOG_ANSWER", "a.mtbk", 1);
  OPENFILENAME one = Open(true);
  ASSERT_TRUE(GetOpenFileName(&one));
  EXPECT_EQ(one.lpstrFile, dir_ + "/books/a.mtbk" + std::string(1, '\0'));

  // Several: folder, names, each ended by a NUL, and one more.
  setenv("VANTREL_DIALOG_ANSWER", (dir_ + "/books/a.mtbk|" + dir_ + "/books/c.txt").c_str(), 1);
  OPENFILENAME many = Open(true);
  ASSERT_TRUE(GetOpenFileName(&many));
  // The 15 counts the NUL after the folder, 6 and 5 characters of names, a NUL after each name and
  // the final one.
  EXPECT_EQ(many.lpstrFile, dir_ + "/books" + std::string("\0a.mtbk\0c.txt\0\0", 15));

  // A single-selection dialog cannot return two.
  OPENFILENAME single = Open(false);
  // The variable still holds two paths here; only the missing OFN_ALLOWMULTISELECT makes the
  // dialog refuse them.
  EXPECT_FALSE(GetOpenFileName(&single));
}

TEST_F(FileDialogTest, AnswersTheDialogCouldNotGiveAreRefused) {
  struct Case {
    std::string answer;
    DWORD flags;
    DWORD max;
    DWORD error;
  };
  // The buffer form has room for one folder only, so files from two folders cannot be returned. In
  // the last row the path is far longer than 8, and only that refusal sets an error code; the
  // others look like a plain cancel.
  const Case cases[] = {
      {"missing.mtbk", OFN_FILEMUSTEXIST, 1024, 0},
      {"nofolder/x.mtbk", OFN_PATHMUSTEXIST, 1024, 0},
      {"a.mtbk|" + dir_ + "/c.txt", OFN_ALLOWMULTISELECT, 1024, 0},  // two folders
      {"a.mtbk", 0, 8, FNERR_BUFFERTOOSMALL},
  };
  for (const Case& c : cases) {
    SetFileDialogPolicy([&](const FileDialogRequest& r) {
      std::vector<std::string> paths;
      // Splits the answer at its bars. In the third row the bar is at 6, so the loop adds a.mtbk
      // and moves start to 7, and the push after the loop adds the rest. An answer without a bar
      // skips the loop.
      size_t start = 0, bar;
      while ((bar = c.answer.find('|', start)) != std::string::npos) {
        paths.push_back(c.answer.substr(start, bar - start));
        start = bar + 1;
      }
      paths.push_back(c.answer.substr(start));
      EXPECT_EQ(r.initial_dir, dir_ + "/books");
      return paths;
    });
    OPENFILENAME ofn = Open(false);
    // Replaces the flags from Open(), so that a row is refused for its own flag and not for
    // another one.
    ofn.Flags = c.flags;
    ofn.nMaxFile = c.max;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GetOpenFileName(&ofn)) << c.answer;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("(cancelled: "), std::string::npos);
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.answer;
    // The history keeps the refused call but not the paths that were offered.
    EXPECT_TRUE(FileDialogHistory().back().answer.empty());
  }
}

// nMaxFile counts what a Windows buffer holds, UTF-16 units and the NULs, not the bytes of the
// UTF-8 spelling: "𠀀课.mtbk" is 8 units (the first character takes two) but 12 bytes.
TEST_F(FileDialogTest, TheBufferCountsUtf16Units) {
  const std::string path = dir_ + "/books/𠀀课.mtbk";
  std::ofstream(path) << "x";
  // The 7 is "/books/" and the 8 is two units for the first character, one for the second and five
  // for ".mtbk". Counting bytes would need 4 more and refuse the first case, which must fit
  // exactly.
  const DWORD units = static_cast<DWORD>(dir_.size()) + 7 + 8 + 1;  // ASCII folder, name, NUL
  const struct {
    DWORD max;
    bool fits;
  } cases[] = {{units, true}, {units - 1, false}};
  setenv("VANTREL_DIALOG_ANSWER", path.c_str(), 1);
  for (const auto& c : cases) {
    OPENFILENAME ofn = Open(true);
    ofn.nMaxFile = c.max;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetOpenFileName(&ofn), c.fits) << c.max;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(CommDlgExtendedError(), c.fits ? 0u : FNERR_BUFFERTOOSMALL) << c.max;
    if (c.fits) {
      EXPECT_EQ(ofn.lpstrFile, path + '\0');
    }
  }
}

TEST_F(FileDialogTest, SaveAddsTheDefaultExtension) {
  SetFileDialogPolicy([&](const FileDialogRequest& r) {
    EXPECT_EQ(r.kind, FileDialogKind::kSave);
    EXPECT_EQ(r.file_name, "lesson");
    EXPECT_EQ(r.default_ext, "mtbk");
    return std::vector<std::string>{dir_ + "/books/new"};
  });
  OPENFILENAME ofn = Open(false);
  // Leaves out OFN_FILEMUSTEXIST, since the file to be saved does not exist yet; its folder does.
  ofn.Flags = OFN_PATHMUSTEXIST;
  ofn.lpstrDefExt = "mtbk";
  ofn.lpstrFile = "lesson";
  ASSERT_TRUE(GetSaveFileName(&ofn));
  // lpstrFile works both ways: it carried the proposed name in and now holds the chosen path, with
  // the dot and extension added because the answer had none.
  EXPECT_EQ(ofn.lpstrFile, dir_ + "/books/new.mtbk" + std::string(1, '\0'));
}

TEST_F(FileDialogTest, FolderDialogPicksOnlyAnExistingFolder) {
  setenv("VANTREL_DIALOG_ANSWER", (dir_ + "/books/").c_str(), 1);
  // The slash at the end of the answer is dropped from the result.
  EXPECT_EQ(SHBrowseForFolder(BROWSEINFO{nullptr, "t", 0}), dir_ + "/books");
  setenv("VANTREL_DIALOG_ANSWER", (dir_ + "/nothing").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SHBrowseForFolder(BROWSEINFO{nullptr, "t", 0}), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "folder dialog \"t\": (cancelled: no folder " + dir_ + "/nothing)\n");
}

}  // namespace
}  // namespace platform
