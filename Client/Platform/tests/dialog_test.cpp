/*
 * Checks which button platform::MessageBox returns, what it logs and what it records when no
 * person answers. A policy callback is asked first, then the VANTREL_MSGBOX_ANSWER variable; with
 * neither, the box falls to Cancel, No or its sole OK. Policy, variable and history outlive a
 * single call and are shared by the whole process, so the fixture clears them before and after a
 * test.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace platform {
namespace {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VANTREL_MSGBOX_ANSWER");
    SetMessageBoxPolicy(nullptr);
    ClearMessageBoxHistory();
  }
  // Runs the same reset again, so that an answer set by the last test here does not reach other
  // suites in the process.
  void TearDown() override { SetUp(); }
};

// Nobody sees a box here: a question never consents, an MB_OK box can only say OK.
TEST_F(DialogTest, WithNoPersonABoxAnswersItsCancelOrNo) {
  EXPECT_EQ(MessageBox(nullptr, "done", "Info", MB_OK), IDOK);
  EXPECT_EQ(MessageBox(nullptr, "go on?", "Q", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "sure?", "Q", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "save?", "Q", MB_YESNOCANCEL | MB_TOPMOST), IDCANCEL);
}

TEST_F(DialogTest, LogsOneLineAndRecordsHistory) {
  ::testing::internal::CaptureStderr();
  MessageBox(nullptr, "line one\nline two", "Gantrel", MB_OK | MB_ICONERROR);
  MessageBox(nullptr, "no caption", "", MB_OK);
  std::string log = ::testing::internal::GetCapturedStderr();
  // A newline in the text is logged as a backslash and an n, which keeps a box on one log line,
  // while the history below holds the real newline. The second box is logged and recorded under
  // the caption Error.
  EXPECT_EQ(log, "Gantrel: line one\\nline two\nError: no caption\n");
  auto history = MessageBoxHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].caption, "Gantrel");
  EXPECT_EQ(history[0].text, "line one\nline two");
  EXPECT_EQ(history[0].type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(history[0].answer, IDOK);
  EXPECT_EQ(history[1].caption, "Error");
  ClearMessageBoxHistory();
  EXPECT_TRUE(MessageBoxHistory().empty());
}

// A program that runs for weeks keeps only its recent boxes, the newest last.
TEST_F(DialogTest, HistoryKeepsOnlyTheRecentBoxes) {
  ::testing::internal::CaptureStderr();
  const size_t shown = kMessageBoxHistoryLimit + 25;
  for (size_t i = 0; i < shown; ++i) MessageBox(nullptr, std::to_string(i), "Count", MB_OK);
  ::testing::internal::GetCapturedStderr();
  auto history = MessageBoxHistory();
  ASSERT_EQ(history.size(), kMessageBoxHistoryLimit);
  // With 25 boxes over the limit, numbers 0 to 24 have been dropped, so the oldest one left reads
  // 25.
  EXPECT_EQ(history.front().text, std::to_string(shown - kMessageBoxHistoryLimit));
  EXPECT_EQ(history.back().text, std::to_string(shown - 1));
}

TEST_F(DialogTest, PolicyAnswers) {
  std::string seen;
  // The callback writes to the local variable seen by reference, so it must not be called once
  // this body has returned.
  SetMessageBoxPolicy([&](const std::string& caption, const std::string& text, unsigned type) {
    seen = caption + "|" + text + "|" + std::to_string(type);
    return IDNO;
  });
  EXPECT_EQ(MessageBox(nullptr, "quit?", "Tray", MB_YESNO), IDNO);
  // The type reaches the policy as the plain flag value: MB_YESNO is 4.
  EXPECT_EQ(seen, "Tray|quit?|4");
  EXPECT_EQ(MessageBoxHistory().back().answer, IDNO);
  SetMessageBoxPolicy(nullptr);
  EXPECT_EQ(MessageBox(nullptr, "quit?", "Tray", MB_YESNO), IDNO);
}

TEST_F(DialogTest, EnvironmentNamesTheAnswer) {
  setenv("VANTREL_MSGBOX_ANSWER", "no", 1);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNOCANCEL), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);  // its negative button
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OK), IDOK);            // only OK there
  setenv("VANTREL_MSGBOX_ANSWER", "cancel", 1);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNOCANCEL), IDCANCEL);
  // This box has no Cancel button, so the word falls to its No.
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDNO);
  // Upper case is understood too, and on a box without a Yes button the word still counts as
  // consent and gives IDOK.
  setenv("VANTREL_MSGBOX_ANSWER", "YES", 1);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL), IDOK);
  setenv("VANTREL_MSGBOX_ANSWER", "ok", 1);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL), IDOK);
  // A word that names no answer consents to nothing.
  setenv("VANTREL_MSGBOX_ANSWER", "sure", 1);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDNO);
  // A set policy wins over the environment.
  SetMessageBoxPolicy([](const std::string&, const std::string&, unsigned) { return IDCANCEL; });
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
}

}  // namespace
}  // namespace platform
