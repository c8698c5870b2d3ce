// The dialog commands as a person answers them: the suite's BookHost runs the module on a
// private Xvfb, the chooser shows up there, and what is typed through XTest comes back as
// the command's result: a typed full path and Enter pick a file (a name with a blank and
// Chinese characters), Escape answers empty, a save asks before it replaces a package, the
// folder chooser answers the typed folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

// Last, and its macros that collide with other names undone.
#include "xdesk.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
using vtest::WaitFor;

constexpr int kDeadlineMs = 60000;  // a loaded machine starts GTK slowly

class DialogPersonTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    env_.SetAll(vtest::PersonEnvironment(dir_, server_.name()));
    UseServer();
    // The person's desktop, where the choosers start: GTK's "Recent" view, shown instead of a
    // missing folder, drops keys typed while the path entry opens.
    fs::create_directories(temp_ / "Desktop");
    tvtest::MakeSuiteCopy(temp_ / "suite");
  }
  void TearDown() override {
    if (host_.valid() && platform::IsProcessAlive(host_.pid)) {
      platform::TerminateProcess(host_.pid, 2000);
      platform::WaitForProcess(host_, 5000);
    }
    XvfbTest::TearDown();
  }

  // The suite copy's BookHost runs `script` (one line a command); its output goes to a file.
  void StartHost(const std::string& script) {
    tvtest::WriteFile(temp_ / "script.txt", script);
    const int out =
        ::open((temp_ / "host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    platform::StartOptions options;
    options.stdout_fd = out;
    std::string error;
    const bool started = platform::CreateProcess(
        temp_ / "suite/BookHost", {"--script", temp_ / "script.txt"}, options, &host_, &error);
    ::close(out);
    ASSERT_TRUE(started) << error;
  }
  // The host's output lines so far.
  std::vector<std::string> Output() const {
    std::vector<std::string> lines;
    const std::string text = tvtest::ReadFile(temp_ / "host.out");
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }
  // The text of the `n`th (from 1) "result NAME TEXT" line; "<none>" when it did not come.
  std::string Result(const std::string& name, size_t n = 1) const {
    std::string found = "<none>";
    WaitFor([&] { return Results(name, n, &found); }, kDeadlineMs);
    return found;
  }
  // Whether `n` results of `name` came (the last one's text in `text`).
  bool Results(const std::string& name, size_t n, std::string* text = nullptr) const {
    const std::string prefix = "result " + name + " ";
    size_t seen = 0;
    for (const std::string& line : Output()) {
      if (line.rfind(prefix, 0) != 0 || ++seen != n) continue;
      if (text) *text = line.substr(prefix.size());
      return true;
    }
    return false;
  }
  ::Window Shown(const std::string& title, long not_of_pid = 0) {
    return vtest::WaitForTitled(server_.display, title, kDeadlineMs, not_of_pid);
  }
  void TypePath(::Window chooser, const std::string& path) {
    ASSERT_TRUE(vtest::TypePath(server_.display, chooser, path, kDeadlineMs));
  }
  void Press(KeySym key) { vtest::PressKeysym(server_.display, key); }
  std::string MakeFile(const std::string& relative, const std::string& bytes = "x") {
    const std::string path = temp_ / relative;
    fs::create_directories(fs::path(path).parent_path());
    tvtest::WriteFile(path, bytes);
    return path;
  }
  bool HostEnds() {
    int code = -1;
    return platform::WaitForProcess(host_, kDeadlineMs, &code) == platform::WAIT_OBJECT_0 &&
           code == 0;
  }

  platform::ProcessHandle host_;
};

// The paths of {"result":[...]}; one "<bad>" entry when it is something else.
std::vector<std::string> ResultPaths(const std::string& json) {
  rapidjson::Document doc;
  if (doc.Parse(json.c_str()).HasParseError() || !doc.IsObject() || !doc.HasMember("result") ||
      !doc["result"].IsArray())
    return {"<bad>"};
  std::vector<std::string> paths;
  for (const auto& item : doc["result"].GetArray())
    paths.push_back(item.IsString() ? item.GetString() : "<bad>");
  return paths;
}

TEST_F(DialogPersonTest, OpenDialogAnswersTheTypedFileAndEscapeAnswersEmpty) {
  const std::string wanted = MakeFile("课本 一/声音 1.wav");
  MakeFile("课本 一/other.wav");
  const std::string open =
      R"(run taskverbs_opendialog {"filter":"WAV声音文件(*.wav)|*.wav|所有文件|*.*"})";
  StartHost(open + "\n" + open + "\n");

  const ::Window first = Shown("选择要打开的文件");
  ASSERT_NE(first, 0u);
  const long first_chooser = vtest::WindowPid(server_.display, first);
  ASSERT_NE(first_chooser, 0);
  TypePath(first, wanted);
  Press(XK_Return);
  EXPECT_EQ(ResultPaths(Result("taskverbs_opendialog")), std::vector<std::string>{wanted});

  // The second dialog: another chooser (the first one's window may still be on its way out).
  ASSERT_NE(Shown("选择要打开的文件", first_chooser), 0u);
  EXPECT_FALSE(Results("taskverbs_opendialog", 2));
  Press(XK_Escape);
  EXPECT_EQ(Result("taskverbs_opendialog", 2), "");
  EXPECT_TRUE(HostEnds());
  EXPECT_EQ(vtest::FindTitled(server_.display, "选择要打开的文件"), 0u);
}

TEST_F(DialogPersonTest, SaveAsAsksBeforeReplacingAnExistingPackage) {
  // Proposed with its folder and extension: the chooser starts there with that name.
  const std::string existing = MakeFile("导出 包/课件 一.mtbk", "old package");
  StartHost("run taskverbs_saveasdlg " + existing + "\n");
  const ::Window chooser = Shown("另存为");
  ASSERT_NE(chooser, 0u);

  ::Window question = 0;
  auto asked = [&] {
    return WaitFor(
        [&] { return (question = vtest::FindTransientFor(server_.display, chooser)) != 0; },
        kDeadlineMs);
  };
  Press(XK_Return);
  ASSERT_TRUE(asked());
  EXPECT_FALSE(Results("taskverbs_saveasdlg", 1));
  vtest::Focus(server_.display, question);
  Press(XK_Escape);  // not replaced: the chooser stays and the command still waits
  ASSERT_TRUE(
      WaitFor([&] { return vtest::FindTransientFor(server_.display, chooser) == 0; }, kDeadlineMs));
  EXPECT_TRUE(vtest::Viewable(server_.display, chooser));
  EXPECT_FALSE(Results("taskverbs_saveasdlg", 1));

  vtest::Focus(server_.display, chooser);
  Press(XK_Return);
  ASSERT_TRUE(asked());
  vtest::Focus(server_.display, question);
  Press(XK_Return);  // Replace is the question's default
  EXPECT_EQ(Result("taskverbs_saveasdlg"), existing);
  EXPECT_TRUE(HostEnds());
  // The command only names the place; the package there is the caller's to write.
  EXPECT_EQ(tvtest::ReadFile(existing), "old package");
}

TEST_F(DialogPersonTest, FolderChooserAnswersTheTypedFolder) {
  const std::string folder = temp_ / "导出 目录";
  MakeFile("导出 目录/notes.txt");  // a sub-folder would be offered to complete the typed name
  StartHost("run taskverbs_opendirselect 选择导出位置\n");
  const ::Window chooser = Shown("选择导出位置");
  ASSERT_NE(chooser, 0u);
  TypePath(chooser, folder);
  Press(XK_Return);
  EXPECT_EQ(Result("taskverbs_opendirselect"), folder);
  EXPECT_TRUE(HostEnds());
}

}  // namespace
