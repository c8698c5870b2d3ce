// Downloads and installation in this process: a real loopback update server serves the
// answer and shell-script installers, the real download manager fetches them, and the
// installers run as real processes recording "$0 $* $PWD".
#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MainUIWnd.h"
#include "UpdateDownloader.h"
#include "files.h"
#include "logger/logger.h"
#include "loopback_http_server.h"
#include "platform/message_loop.h"
#include "qdum.h"
#include "renewo_testkit.h"

namespace renewo {
namespace {

namespace fs = std::filesystem;
namespace p = platform;
using renewo_test::UpgradeFolderTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Reply = vtest::LoopbackHttpServer::Reply;

// Must equal the client's own text to the byte, since the fixture also compares the tip with it to
// learn that a run has ended.
const char kDownloadFailed[] = "文件下载失败！";
const char kRed[] = "#FFe52a2a";

// The hex text comes out in lower case; the digest test turns it into capitals to show that case
// does not matter.
std::string Sha256(const std::string& bytes) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(bytes);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

// Units change at powers of 1024, with 1023 still shown in bytes. The bar is 640 wide when full:
// half of the bytes give 320, and 1 of 3 gives 213 from 213.3. An unknown total gives 0, and
// counts beyond either end are held to 0 and 640.
TEST(RenewoFormatTest, ByteSizesAndBarWidths) {
  EXPECT_EQ(FormatByteSize(1023), "1023.0B");
  EXPECT_EQ(FormatByteSize(1024), "1.0KB");
  EXPECT_EQ(FormatByteSize(1048576), "1.0MB");
  EXPECT_EQ(FormatByteSize(1073741824.0), "1.0GB");
  EXPECT_EQ(FormatByteSize(256 * 1024), "256.0KB");
  EXPECT_EQ(ProgressWidth(1048576, 2097152), 320);
  EXPECT_EQ(ProgressWidth(5, 0), 0);
  EXPECT_EQ(ProgressWidth(3000, 2000), 640);
  EXPECT_EQ(ProgressWidth(-5, 2000), 0);
  EXPECT_EQ(ProgressWidth(1, 3), 213);
}

// The speed goes in as KB, so 256 is shown as 256.0KB/s. The text for a finished download has its
// own form, with two decimals and other unit names.
TEST(RenewoFormatTest, ProgressTexts) {
  EXPECT_EQ(DownloadProgressText(1, 2, "1.0.9", 1048576, 2097152, 256),
            "(1/2) 正在下载 1.0.9版本更新包  1.0MB/2.0MB  速度 256.0KB/s");
  EXPECT_EQ(DownloadDoneText(1, 2, 1048576, 1048576, 300),
            "(1/2) 正在下载  1.00M/1.00M  速度 300.00kb/s");
}

// An empty name stands for an address that gives no usable file name: a closing slash, a dot
// folder, a backslash or a control character. A query string stays part of the name.
TEST(RenewoPackageNameTest, Rows) {
  struct Row {
    const char* address;
    const char* name;
  } rows[] = {
      {"http://h/dir/pkg_2.0.exe", "pkg_2.0.exe"},
      {"http://h/dir/", ""},
      {"http://h/dir/..", ""},
      {"http://h/dir/.", ""},
      {"http://h/a\\b.exe", ""},
      {"http://h/a\x01.exe", ""},
      {"http://h/pkg.exe?x=1&y=2", "pkg.exe?x=1&y=2"},
      {"pkg.exe", "pkg.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(PackageFileName(row.address), row.name);
  }
  // Letter case and port do not count, but the scheme does: in the second check it is the only
  // difference. An address without a host matches nothing.
  EXPECT_TRUE(SameServerHost("http://UPDATE.example/p.exe", "http://update.example:8080/q"));
  EXPECT_FALSE(SameServerHost("https://update.example/p.exe", "http://update.example/q"));
  EXPECT_FALSE(SameServerHost("http://other.example/p.exe", "http://update.example/q"));
  EXPECT_FALSE(SameServerHost("http:///p.exe", "http://update.example/q"));
}

// Drives the client from query to finish button against a server in the same process. Each test
// writes the settings, serves its packages, calls Run with the answer and then looks at four
// traces: the lines the installers recorded, the version in the ini, the visible controls and the
// log. Tests that loop over rows must reset the program state themselves, since the lists and
// package map outlive a window.
class RenewoInstallTest : public UpgradeFolderTest {
 protected:
  void SetUp() override {
    UpgradeFolderTest::SetUp();
    record_ = dir_ + "/record";
    OpenRenewoLog();
  }
  void TearDown() override {
    // The window goes first, while the download manager and the program state it uses are still
    // there.
    window_.reset();
    qdum_destroy();  // as the program's exit does
    ResetProgramState();
    CloseRenewoLog();
    // Undoes a size cap that a test set and, after a fatal assertion, did not take back.
    SetMaxPackageBytesForTests(0);
    UpgradeFolderTest::TearDown();
  }
  // An installer script that records how it ran and ends with `code`.
  std::string Script(int code, const std::string& extra = "") {
    // `extra` runs before the record line, so what it writes to the record comes first, and the
    // run is still recorded after it.
    return "#!/bin/sh\n" + extra + "echo \"$0 $* $PWD\" >> '" + record_ + "'\nexit " +
           std::to_string(code) + "\n";
  }
  void Serve(const std::string& name, const std::string& body) {
    server_.SetBody("/pkg/" + name, body);
  }
  std::string Pkg(const std::string& name) { return server_.Url("/pkg/" + name); }
  std::string Package(const std::string& ver, const std::string& name,
                      const std::string& more = "") {
    return "{\"ver\":\"" + ver + "\",\"pkg\":\"" + Pkg(name) + "\"" + more + "}";
  }
  void WriteServerIni(int update_mode, const std::string& temp = "temp/Update") {
    temp_ = temp;
    // Version 1.0.8 is the starting point: finding it again after a run shows that nothing was
    // recorded. The launcher's path leads one folder up from the program's, into dir_.
    WriteIni(
        "[Product]\nName=P\nPlatform=1\nLauncher=..\\Gantrel.exe\nVersion=1.0.8\n"
        "[Settings]\nUpdateTempPath=./" +
        temp + "\nUpdateMode=" + std::to_string(update_mode) +
        "\n[Local]\nServerUrl=" + server_.Url("/update") + "\n");
  }
  // A fresh run: the answer, then the window until the run rests (completion panel shown,
  // or a download failed).
  void Run(const std::string& answer) {
    // The answer has to be in place before the window exists, because creating the window is what
    // sets the check going.
    server_.SetBody("/update", answer);
    window_ = std::make_unique<CMainUIWnd>();
    ASSERT_TRUE(window_->Create(nullptr, "Renewo", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW,
                                p::WS_EX_APPWINDOW));
    ASSERT_TRUE(p::PumpMessagesUntil([&] { return Rested(); }, 60000)) << Tip();
    // Handles what is still queued when the run comes to rest, so the checks see the final state
    // of the controls.
    p::PumpMessages();
  }
  // A failed installation needs no text of its own here: the install thread reports done after a
  // failure too, and that shows the completion panel.
  bool Rested() {
    auto* complete = window_->manager().FindControl("completePanel");
    return (complete && complete->IsVisible()) || Tip() == kDownloadFailed ||
           Tip() == "未能检测到更新，请检查网络连接！" ||
           Tip() == "当前产品已是最新版本，无可用更新！";
  }
  std::string Tip() { return window_->manager().FindControl("process_tip")->GetText(); }
  std::string TipColour() {
    return window_->manager().FindControl("process_tip")->GetAttribute("textcolor");
  }
  bool Visible(const std::string& name) {
    auto* c = window_->manager().FindControl(name);
    return c && c->IsVisible();
  }
  std::vector<std::string> Ran() {
    std::vector<std::string> lines;
    std::istringstream in(vtest::ReadFile(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Each package lies in a folder of its version's own.
  std::string RanLine(const std::string& version, const std::string& file,
                      const std::string& args) {
    char cwd[4096];
    // Mirrors the script's echo. With empty `args` two blanks remain between the file and the
    // folder, just as an empty $* leaves them. The installers inherit this process's current
    // folder.
    return upgrade_ + temp_ + "/" + version + "/" + file + " " + args + " " +
           getcwd(cwd, sizeof(cwd));
  }
  // A new SettingsIni reads the file itself, so this is what a later query would start from.
  std::string IniVersion() { return SettingsIni().Read(kKeyProductVersion, kSecProduct); }
  std::string LogText() {
    // Flushed first, or lines still held by the logger would be missing from the text.
    log_flush();
    return Log();
  }

  vtest::LoopbackHttpServer server_;
  std::unique_ptr<CMainUIWnd> window_;
  std::string record_, temp_;
};

// Progress events as the manager sends them, straight into the driver of a window.
TEST_F(RenewoInstallTest, ProgressEventsMoveTheBar) {
  WriteServerIni(0);
  // An empty list ends the run as up to date, which leaves a complete window with no download that
  // could move the bar meanwhile.
  Run("[]");
  // The lists are filled by hand because the tip takes the version and the "1/2" from them and
  // from the downloader's index.
  VersionList() = {"1.0.9", "1.0.10"};
  TheDownloader().addresses = {Pkg("a.exe"), Pkg("b.exe")};
  TheDownloader().index = 0;
  struct Row {
    const char* json;
    const char* tip;
    int width;
  } rows[] = {
      {R"({"len":2097152,"cur_len":1048576,"speed":256})",
       "(1/2) 正在下载 1.0.9版本更新包  1.0MB/2.0MB  速度 256.0KB/s", 320},
      {R"({"len":0,"cur_len":0,"speed":0})",
       "(1/2) 正在下载 1.0.9版本更新包  0.0B/0.0B  速度 0.0B/s", 0},
      {R"({"len":100,"cur_len":100,"speed":1.5})",
       "(1/2) 正在下载 1.0.9版本更新包  100.0B/100.0B  速度 1.5KB/s", 640},
      {R"({"len":100,"speed":1})", kDownloadFailed, 640},  // no "cur_len": a parse error
      {"not json", kDownloadFailed, 640},
  };
  // The order of the rows matters: the two failing rows expect a width of 640 because a parse
  // error leaves the bar where the row before them put it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    OnDownloadEvent(1, 1, row.json);
    // The event changes the controls through the message loop, so they are read only after it has
    // been pumped.
    p::PumpMessages();
    EXPECT_EQ(Tip(), row.tip);
    EXPECT_EQ(window_->manager().FindControl("processBar")->GetFixedWidth(), row.width);
    EXPECT_TRUE(Visible("processBar_Background"));
    EXPECT_TRUE(Visible("processBar_Foreground"));
  }
  EXPECT_EQ(TipColour(), kRed);
}

TEST_F(RenewoInstallTest, OnePackageRunsAndIsRecorded) {
  WriteServerIni(0);
  Serve("setup_1.0.9.exe", Script(0));
  Run("[" + Package("1.0.9", "setup_1.0.9.exe") + "]");
  // The server offers "setup_1.0.9.exe", but the file on disk has lost its ".exe".
  EXPECT_THAT(Ran(), ElementsAre(RanLine("1.0.9", "setup_1.0.9", "")));
  EXPECT_EQ(IniVersion(), "1.0.9");
  // Success sets no text of its own, so the tip of the last started package stays while the
  // completion panel is shown.
  EXPECT_EQ(Tip(), "(1/1) 正在安装1.0.9版本更新包，请勿关闭本程序！");
  EXPECT_EQ(TipColour(), kRed);
  EXPECT_FALSE(Visible("processPanel"));
  EXPECT_FALSE(Visible("closebtnEnable"));
  EXPECT_TRUE(Visible("closebtnDisabled"));
  std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Start download :" + Pkg("setup_1.0.9.exe")));
  EXPECT_THAT(log, HasSubstr("All download task finished ! "));
  EXPECT_THAT(log, HasSubstr("Install version: 1.0.9 ,package: " + upgrade_ +
                             "temp/Update/1.0.9/setup_1.0.9"));
  EXPECT_THAT(log, HasSubstr("Finish install version: 1.0.9"));
  EXPECT_THAT(log, HasSubstr("All packages have been installed !"));
}

TEST_F(RenewoInstallTest, PackagesInstallInVersionOrderSilentlyWhenAsked) {
  // Only mode 1 is silent; 2 stands for the other numbers, which install with the installer's
  // window.
  struct Row {
    int update_mode;
    const char* args;
  } rows[] = {{1, "/S"}, {0, ""}, {2, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.update_mode);
    ResetProgramState();
    fs::remove(record_);
    fs::remove_all(upgrade_ + "temp");
    // A folder with a blank: each installer's path stays one argument.
    WriteServerIni(row.update_mode, "temp dir/Update");
    Serve("setup_1.0.10.exe", Script(0));
    Serve("setup_1.0.9.exe", Script(0));
    // The newer package is listed first, and as plain text "1.0.10" would also sort before
    // "1.0.9". Only an order by version parts runs 1.0.9 first and leaves 1.0.10 in the ini.
    Run("[" + Package("1.0.10", "setup_1.0.10.exe") + "," + Package("1.0.9", "setup_1.0.9.exe") +
        "]");
    EXPECT_THAT(Ran(), ElementsAre(RanLine("1.0.9", "setup_1.0.9", row.args),
                                   RanLine("1.0.10", "setup_1.0.10", row.args)));
    EXPECT_EQ(IniVersion(), "1.0.10");
    EXPECT_EQ(Tip(), "(2/2) 正在安装1.0.10版本更新包，请勿关闭本程序！");
  }
}

TEST_F(RenewoInstallTest, AFailedInstallerStopsTheRun) {
  WriteServerIni(1);
  Serve("a.exe", Script(3));
  Serve("b.exe", Script(0));
  Run("[" + Package("2.0.1", "a.exe") + "," + Package("2.0.2", "b.exe") + "]");
  // The second package was downloaded but has no line here: the exit code 3 of the first ends the
  // loop.
  EXPECT_THAT(Ran(), ElementsAre(RanLine("2.0.1", "a", "/S")));
  // The version is written only after an exit code of 0, so the old one stays.
  EXPECT_EQ(IniVersion(), "1.0.8");
  EXPECT_EQ(Tip(), "(1/2) 2.0.1版本更新包安装失败！");
  EXPECT_EQ(TipColour(), kRed);
  EXPECT_TRUE(Visible("completePanel"));  // the finish button still starts the launcher
  EXPECT_THAT(LogText(), HasSubstr("Install version: 2.0.1 failed, exit code 3"));
  EXPECT_THAT(LogText(), ::testing::Not(HasSubstr("All packages have been installed !")));
}

TEST_F(RenewoInstallTest, WithoutTheSettingsFileNothingIsRecorded) {
  WriteServerIni(0);
  // The first installer takes renewo.ini away; the run goes on without recording.
  Serve("a.exe", Script(0, "rm -f '" + upgrade_ + "renewo.ini'\n"));
  Serve("b.exe", Script(0));
  Run("[" + Package("2.0.1", "a.exe") + "," + Package("2.0.2", "b.exe") + "]");
  // The silent flag and the package list were read before the first installer ran, so losing the
  // file does not hinder the second. A missing file is let pass, unlike one that exists and cannot
  // be written.
  EXPECT_THAT(Ran(), ElementsAre(RanLine("2.0.1", "a", ""), RanLine("2.0.2", "b", "")));
  EXPECT_FALSE(fs::exists(upgrade_ + "renewo.ini"));
}

// Each row breaks one rule for a package and must end alike: the failure tip in red, no run, the
// old version in the ini, an empty package map and no file left in the download folder.
TEST_F(RenewoInstallTest, RefusedPackagesNeverRun) {
  const std::string script = Script(0);
  struct Row {
    const char* name;
    std::string answer;
    bool file_left;
    std::string logged = "";  // the reason in the log, when it names one
  };
  Serve("a.exe", script);
  Serve("big.exe", std::string(5000, '#'));
  // The same server and port under another host name. The file is really there, so only the
  // comparison of hosts can refuse it.
  const std::string foreign = "http://localhost:" + std::to_string(server_.port()) + "/pkg/a.exe";
  const std::vector<Row> rows = {
      {"bad digest",
       "[" + Package("2.0.1", "a.exe", ",\"sha256\":\"" + std::string(64, '0') + "\"") + "]",
       false},
      {"malformed digest", "[" + Package("2.0.1", "a.exe", ",\"sha256\":\"xyz\"") + "]", false},
      {"over the size cap", "[" + Package("2.0.1", "big.exe") + "]", false},
      {"foreign host", "[{\"ver\":\"2.0.1\",\"pkg\":\"" + foreign + "\"}]", false},
      {"name leaving the folder",
       "[{\"ver\":\"2.0.1\",\"pkg\":\"" + server_.Url("/pkg/..") + "\"}]", false,
       "Package file name refused: " + server_.Url("/pkg/..")},
      {"name with a backslash",
       "[{\"ver\":\"2.0.1\",\"pkg\":\"" + server_.Url("/pkg/..\\\\x.exe") + "\"}]", false,
       "Package file name refused: "},
      {"version leaving the folder", "[" + Package("..", "a.exe") + "]", false,
       "Package version refused as a folder name: .."},
      {"version with a slash", "[" + Package("2.0/../../x", "a.exe") + "]", false,
       "Package version refused as a folder name: 2.0/../../x"},
  };
  // Lies below the 5000 bytes of big.exe but above the script's size, so the other rows fail for
  // their own reasons.
  SetMaxPackageBytesForTests(4096);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ResetProgramState();
    fs::remove_all(upgrade_ + "temp");
    {
      // The server's thread writes this list too, hence the lock. Clearing it lets each row count
      // its own requests.
      std::lock_guard<std::mutex> lock(server_.state().mu);
      server_.state().targets.clear();
    }
    WriteServerIni(0);
    Run(row.answer);
    EXPECT_EQ(Tip(), kDownloadFailed);
    EXPECT_EQ(TipColour(), kRed);
    EXPECT_TRUE(Ran().empty());
    EXPECT_EQ(IniVersion(), "1.0.8");
    EXPECT_TRUE(ProgramPackageMap().empty());
    size_t files = 0;
    if (fs::exists(upgrade_ + "temp/Update"))
      for (auto& e : fs::recursive_directory_iterator(upgrade_ + "temp/Update"))
        files += e.is_directory() ? 0 : 1;
    EXPECT_EQ(files, 0u);
    if (!row.logged.empty()) {
      EXPECT_THAT(LogText(), HasSubstr(row.logged));
      // Shows that the name itself was refused, not that making a folder of that name happened to
      // fail.
      EXPECT_THAT(LogText(), ::testing::Not(HasSubstr("temp directory create failed")));
    }
    if (std::string(row.name) == "foreign host" || !row.logged.empty()) {
      // Refused before any connection: only the query reached a server.
      EXPECT_EQ(server_.Targets().size(), 1u);
    }
  }
  SetMaxPackageBytesForTests(0);
  // A right digest is taken, in capitals too.
  ResetProgramState();
  // Uses the ini the last row wrote. With the cap lifted and the right digest, the same a.exe that
  // was refused above now runs.
  Run("[" + Package("2.0.1", "a.exe", ",\"sha256\":\"" + Poco::toUpper(Sha256(script)) + "\"") +
      "]");
  EXPECT_THAT(Ran(), ElementsAre(RanLine("2.0.1", "a", "")));
}

// A server that dies halfway through a chunked answer: the manager's failure and its reason
// reach the log, and nothing runs.
TEST_F(RenewoInstallTest, ACutOffPackageNeverRuns) {
  using Framing = vtest::LoopbackHttpServer::Framing;
  // Several chunks, so a cut after the last whole one still leaves a runnable script.
  const std::string script = Script(0) + "# " + std::string(10000, 'x') + "\n";
  struct Row {
    const char* name;
    Framing framing;
    bool runs;
  } rows[] = {
      {"whole, in chunks", Framing::kChunked, true},
      {"cut before the last chunk", Framing::kChunkedCutBetween, false},
      {"cut inside a chunk", Framing::kChunkedCutInside, false},
  };
  // The whole reply comes first to show that chunked transfer works as such, so the failures after
  // it are due to the cut alone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetProgramState();
    fs::remove(record_);
    fs::remove_all(upgrade_ + "temp");
    WriteServerIni(0);
    server_.SetReply("/pkg/a.exe", Reply{200, script, "", 0, row.framing});
    Run("[" + Package("2.0.1", "a.exe") + "]");
    if (row.runs) {
      EXPECT_THAT(Ran(), ElementsAre(RanLine("2.0.1", "a", "")));
      EXPECT_EQ(IniVersion(), "2.0.1");
      continue;
    }
    EXPECT_EQ(Tip(), kDownloadFailed);
    EXPECT_TRUE(Ran().empty());
    EXPECT_EQ(IniVersion(), "1.0.8");
    // Even a script that would run as it stands must not appear under its final name.
    EXPECT_FALSE(fs::exists(upgrade_ + "temp/Update/2.0.1/a"));
    EXPECT_THAT(LogText(), HasSubstr("the chunked body ended"));
  }
}

// Two addresses ending in one file name: each version runs the bytes of its own package.
TEST_F(RenewoInstallTest, PackagesOfOneFileNameKeepTheirOwnBytes) {
  WriteServerIni(0);
  server_.SetBody("/a/setup.exe", Script(0, "echo 'bytes of 1.0.9' >> '" + record_ + "'\n"));
  server_.SetBody("/b/setup.exe", Script(0, "echo 'bytes of 1.0.10' >> '" + record_ + "'\n"));
  // Both addresses end in setup.exe and the newer version is listed first, so a shared folder
  // would let one package overwrite the other.
  Run("[{\"ver\":\"1.0.10\",\"pkg\":\"" + server_.Url("/b/setup.exe") +
      "\"},{\"ver\":\"1.0.9\",\"pkg\":\"" + server_.Url("/a/setup.exe") + "\"}]");
  EXPECT_THAT(Ran(), ElementsAre("bytes of 1.0.9", RanLine("1.0.9", "setup", ""), "bytes of 1.0.10",
                                 RanLine("1.0.10", "setup", "")));
  EXPECT_EQ(IniVersion(), "1.0.10");
}

// What runs is what arrived: a package changed on disk after its download is refused, and a
// version that cannot be written down stops the run instead of being logged as installed.
TEST_F(RenewoInstallTest, ThePackageAndItsRecordAreCheckedAroundTheRun) {
  struct Row {
    const char* name;
    std::string first_does;  // what the first installer does besides recording its run
    std::string logged;
    std::string ini_version;
  };
  // Every package is on disk before the first installer starts, so that installer can overwrite
  // the second one at this path.
  const std::string second = upgrade_ + "temp/Update/2.0.2/b";
  const std::string ini = upgrade_ + "renewo.ini";
  const std::vector<Row> rows = {
      {"the next package replaced",
       "printf '#!/bin/sh\\necho replaced >> \"" + record_ + "\"\\n' > '" + second + "'\n",
       "Install version: 2.0.2 refused, its package is not the one downloaded", "2.0.1"},
      {"the settings file made a folder", "rm -f '" + ini + "'; mkdir '" + ini + "'\n",
       "Install version: 2.0.1 ran, but could not be recorded in " + ini, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetProgramState();
    fs::remove(record_);
    fs::remove_all(upgrade_ + "temp");
    // The folder row leaves a directory in the ini's place, and remove_all clears either kind
    // before the file is written anew.
    fs::remove_all(ini);
    WriteServerIni(0);
    Serve("a.exe", Script(0, row.first_does));
    Serve("b.exe", Script(0));
    // The log grows over all rows; only the part after this point belongs to the current one.
    const size_t from = LogText().size();
    Run("[" + Package("2.0.1", "a.exe") + "," + Package("2.0.2", "b.exe") + "]");
    EXPECT_THAT(Ran(), ElementsAre(RanLine("2.0.1", "a", "")));
    // With a folder in the ini's place a read gives an empty text, which is what the second row
    // expects.
    EXPECT_EQ(IniVersion(), row.ini_version);
    EXPECT_THAT(Tip(), HasSubstr("版本更新包安装失败！"));
    const std::string log = LogText().substr(from);
    EXPECT_THAT(log, HasSubstr(row.logged));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("All packages have been installed !")));
    if (row.ini_version.empty()) {
      // The first installer did end with 0, yet without a record its version must not be logged as
      // finished.
      EXPECT_THAT(log, ::testing::Not(HasSubstr("Finish install version")));
    }
  }
}

TEST_F(RenewoInstallTest, AFailedDownloadStopsTheList) {
  WriteServerIni(0);
  Serve("a.exe", Script(0));
  Serve("c.exe", Script(0));
  Run("[" + Package("2.0.1", "a.exe") + "," + Package("2.0.2", "missing.exe") + "," +
      Package("2.0.3", "c.exe") + "]");
  EXPECT_EQ(Tip(), kDownloadFailed);
  EXPECT_EQ(TipColour(), kRed);
  // The first package had arrived and is in the map, but installing waits for the whole list, so
  // it does not run either.
  EXPECT_EQ(ProgramPackageMap().size(), 1u);
  EXPECT_TRUE(Ran().empty());
  EXPECT_EQ(IniVersion(), "1.0.8");
  EXPECT_TRUE(Visible("closebtnEnable"));
  std::vector<std::string> targets = server_.Targets();
  // The third package is not even requested once the second has failed.
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/pkg/c.exe"), 0);
}

// The first entry of a version wins. The second gets a folder of its own, "2.0.1~2", so it cannot
// overwrite the first, and it does not enter the package map; the tip therefore counts 1 of 1.
TEST_F(RenewoInstallTest, OneVersionTwiceIsInstalledOnce) {
  WriteServerIni(0);
  Serve("a.exe", Script(0));
  Serve("b.exe", Script(0));
  Run("[" + Package("2.0.1", "a.exe") + "," + Package("2.0.1", "b.exe") + "]");
  EXPECT_TRUE(fs::exists(upgrade_ + "temp/Update/2.0.1~2/b"));  // downloaded all the same
  EXPECT_THAT(Ran(), ElementsAre(RanLine("2.0.1", "a", "")));
  EXPECT_EQ(Tip(), "(1/1) 正在安装2.0.1版本更新包，请勿关闭本程序！");
}

TEST_F(RenewoInstallTest, FinishStartsTheLauncherWhenItIsThere) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    ResetProgramState();
    fs::remove(record_);
    fs::remove(dir_ + "/Gantrel");
    if (present) {
      // The ini names "..\Gantrel.exe", while the program on disk is "Gantrel": the launcher is
      // looked for under its native name.
      vtest::WriteFile(dir_ + "/Gantrel", Script(0));
      chmod((dir_ + "/Gantrel").c_str(), 0755);
    }
    WriteServerIni(0);
    Serve("a.exe", Script(0));
    Run("[" + Package("2.0.1", "a.exe") + "]");
    ASSERT_TRUE(window_->Click("finishbtn"));
    p::HWND hwnd = window_->GetHWND();
    ASSERT_TRUE(p::PumpMessagesUntil([&] { return !p::IsWindow(hwnd); }, 30000));
    if (present) {
      // The launcher is a process of its own that nobody waits for, so its line may arrive after
      // the window has gone.
      ASSERT_TRUE(p::PumpMessagesUntil([&] { return Ran().size() == 2; }, 30000));
      char cwd[4096];
      // Two blanks, because the launcher is started without "/S" whatever the update mode.
      EXPECT_EQ(Ran()[1], dir_ + "/Gantrel  " + getcwd(cwd, sizeof(cwd)));
    } else {
      EXPECT_EQ(Ran().size(), 1u);
      // The log line carries the resolved path with ".exe", not the native name that was checked.
      EXPECT_THAT(LogText(), HasSubstr("Launcher file : " + dir_ + "/Gantrel.exe not exist !"));
    }
  }
}

TEST_F(RenewoInstallTest, CloseDuringADownloadStopsIt) {
  WriteServerIni(0);
  server_.SetBody("/update", "[{\"ver\":\"2.0.1\",\"pkg\":\"" + server_.Url("/slow") + "\"}]");
  window_ = std::make_unique<CMainUIWnd>();
  ASSERT_TRUE(window_->Create(nullptr, "Renewo", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW,
                              p::WS_EX_APPWINDOW));
  // The ".part" file shows that the transfer has begun; closing earlier would not test a running
  // download.
  ASSERT_TRUE(p::PumpMessagesUntil(
      [&] { return fs::exists(upgrade_ + "temp/Update/2.0.1/slow.part"); }, 30000));
  ASSERT_TRUE(window_->Click("closebtnEnable"));
  p::HWND hwnd = window_->GetHWND();
  ASSERT_TRUE(p::PumpMessagesUntil([&] { return !p::IsWindow(hwnd); }, 30000));
  // The manager's thread is gone with qdum_destroy: nothing is left half written.
  EXPECT_FALSE(fs::exists(upgrade_ + "temp/Update/2.0.1/slow.part"));
  // A refused new download shows that the close itself shut the manager down, before the fixture's
  // own clean-up.
  EXPECT_EQ(qdu_create_download(server_.Url("/pkg/a.exe").c_str(), "/tmp/x", 0, 1), -1);
}

}  // namespace
}  // namespace renewo
