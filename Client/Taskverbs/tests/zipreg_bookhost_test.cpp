// The stand-in host in the suite folder loads the module, registers the command table and
// runs the zip, dialog, registry, camera, snapshot and monitor commands end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "cmd_runner.h"
#include "hub_testkit.h"
#include "platform/image.h"
#include "platform/registry.h"
#include "platform/screen.h"
#include "test_support.h"
#include "uCmdTable.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Every command name of the module with its class, in registration order.
const std::pair<const char*, const char*> kTable[] = {
    {"taskverbs_:pageloadcompleted", "TCmdPageLoadCompleted"},         // 1
    {"taskverbs_sndplay", "TCmdSndPlay"},                              // 2
    {"taskverbs_sndplayrange", "TCmdSndPlay"},                         // 3
    {"taskverbs_sndpause", "TCmdSndPause"},                            // 4
    {"taskverbs_sndresume", "TCmdSndResume"},                          // 5
    {"taskverbs_sndstop", "TCmdSndPlayStop"},                          // 6
    {"taskverbs_sndaudiolen", "TCmdSndAudioLen"},                      // 7
    {"taskverbs_connectdb", "TCmdConnectDb"},                          // 8
    {"taskverbs_execsql", "TCmdExecSql"},                              // 9
    {"taskverbs_opensql", "TCmdOpenSql"},                              // 10
    {"taskverbs_opensqlandgetfirst", "TCmdOpenSqlAndGetFirst"},        // 11
    {"taskverbs_execsqlwithcon", "TCmdExecSqlWithCon"},                // 12
    {"taskverbs_opensqlwithcon", "TCmdOpenSqlWithCon"},                // 13
    {"taskverbs_getfirstwithcon", "TCmdGetFirstWithCon"},              // 14
    {"taskverbs_readfile", "TCmdReadFile"},                            // 15
    {"taskverbs_mount", "TCmdMount"},                                  // 16
    {"taskverbs_unmount", "TCmdUnMount"},                              // 17
    {"taskverbs_shellexecute", "TCmdShellExecute"},                    // 18
    {"taskverbs_simpleshellexecute", "TCmdSimpleShellExecute"},        // 19
    {"taskverbs_shellexecutewithargs", "TShellExecuteWithArgs"},       // 20
    {"taskverbs_extractmp3", "TCmdExtractMp3"},                        // 21
    {"taskverbs_savefile", "TCmdSaveFile"},                            // 22
    {"taskverbs_savefileappent", "TCmdSaveFileAppend"},                // 23
    {"taskverbs_deletefile", "TCmdDeleteFile"},                        // 24
    {"taskverbs_filerename", "TCmdFileRename"},                        // 25
    {"taskverbs_text2speech", "TCmdText2Speech"},                      // 26
    {"taskverbs_inittts", "TCmdInitTTS"},                              // 27
    {"taskverbs_finitts", "TCmdFiniTTS"},                              // 28
    {"taskverbs_ebookmin", "TCmdEbookMin"},                            // 29
    {"taskverbs_ebookclose", "TCmdEbookClose"},                        // 30
    {"taskverbs_ebookhide", "TCmdEbookHide"},                          // 31
    {"taskverbs_beforecloseappcallback", "TCmdBeforeCloseApp"},        // 32
    {"taskverbs_fileexists", "TCmdFileExists"},                        // 33
    {"taskverbs_saveimagefromurl", "TCmdSaveImageFromUrl"},            // 34
    {"taskverbs_saveimagefrombase64", "TCmdSaveImageFromBase64"},      // 35
    {"taskverbs_download", "TCmdDownload"},                            // 36
    {"taskverbs_downloadcallback", "TCmdDownloadCallback"},            // 37
    {"taskverbs_downloadcallback2", "TCmdDownloadCallback2"},          // 38
    {"taskverbs_canceldownload", "TCmdCancelDownload"},                // 39
    {"taskverbs_upload", "TCmdUpload"},                                // 40
    {"taskverbs_checkunzip", "TCmdCheckUnzip"},                        // 41
    {"taskverbs_opendialog", "TCmdOpenDialog"},                        // 42
    {"taskverbs_cmd", "TCmdConsoleCmd"},                               // 43
    {"taskverbs_saveasdlg", "TCmdSaveAsDlg"},                          // 44
    {"taskverbs_isnetworking", "TCmdIsNetWorking"},                    // 45
    {"taskverbs_sychisnetworking", "TCmdSychIsNetWorking"},            // 46
    {"taskverbs_checkurlaccess", "TCmdCheckUrlAccess"},                // 47
    {"taskverbs_createdir", "TCmdCreateDir"},                          // 48
    {"taskverbs_isdirexist", "TCmdExistDir"},                          // 49
    {"taskverbs_deletedir", "TCmdDeleteDir"},                          // 50
    {"taskverbs_isdirempty", "TCmdIsDirEmpty"},                        // 51
    {"taskverbs_cleardir", "TCmdClearDir"},                            // 52
    {"taskverbs_httppost", "TCmdHttpPost"},                            // 53
    {"taskverbs_asynlogin", "TCmdAsynLogin"},                          // 54
    {"taskverbs_hcr", "TCmdHcr"},                                      // 55
    {"taskverbs_py2hz", "TCmdPy2HZ"},                                  // 56
    {"taskverbs_readregistry", "TCmdReadRegistry"},                    // 57
    {"taskverbs_desencode", "TCmdDESEnCode"},                          // 58
    {"taskverbs_desdecode", "TCmdDESDeCode"},                          // 59
    {"taskverbs_desencodewithbase64", "TCmdDESWithBase64EnCode"},      // 60
    {"taskverbs_resimport", "TCmdResImport"},                          // 61
    {"taskverbs_resexport", "TCmdResExport"},                          // 62
    {"taskverbs_chaptersexport", "TCmdChaptersExport"},                // 63
    {"taskverbs_unzip", "TCmdUnZip"},                                  // 64
    {"taskverbs_zip", "TCmdZip"},                                      // 65
    {"taskverbs_ssologin", "TCmdSSOLogin"},                            // 66
    {"taskverbs_dircpy", "TCmdDirCpy"},                                // 67
    {"taskverbs_getzipinnercode", "TCmdGetZipInnerCode"},              // 68
    {"taskverbs_getbookmap", "TCmdGetBookMap"},                        // 69
    {"taskverbs_getsystem32", "TCmdGetSystem32"},                      // 70
    {"taskverbs_executeapp", "TCmdExecuteApp"},                        // 71
    {"taskverbs_openosk", "TCmdOpenOsk"},                              // 72
    {"taskverbs_killprocess", "TCmdKillProcess"},                      // 73
    {"taskverbs_findprocess", "TCmdFindProcess"},                      // 74
    {"taskverbs_snapviewballback", "TCmdSnapviewCallback"},            // 75
    {"taskverbs_audiocallback", "TCmdAudioCallBack"},                  // 76
    {"taskverbs_displaychangecallback", "TCmdDisplayChangeCallback"},  // 77
    {"taskverbs_ebookreactive", "TCmdEbookReActiveCallback"},          // 78
    {"taskverbs_getexeinfo", "TCmdGetExeInfo"},                        // 79
    {"taskverbs_getappstatus", "TCmdGetAppStatus"},                    // 80
    {"taskverbs_test", "TCmdTest"},                                    // 81
    {"taskverbs_nocameracallback", "TCmdNoCameraCallback"},            // 82
    {"taskverbs_uploadcallback", "TCmdUploadCallback"},                // 83
    {"taskverbs_batfilecopy", "TCmdBatFileCopy"},                      // 84
    {"taskverbs_openurl", "TCmdOpenUrl"},                              // 85
    {"taskverbs_getdiskfreespace", "TCmdGetDiskFreeSpace"},            // 86
    {"taskverbs_getbinpath", "TCmdGetBinPath"},                        // 87
    {"taskverbs_savebaseimage", "TCmdSaveH5CapToBook"},                // 88
    {"taskverbs_runquelt", "TCmdRunQuelt"},                            // 89
    {"taskverbs_getwin32version", "TCmdWin32Version"},                 // 90
    {"taskverbs_getipv4address", "TCmdGetIP4Address"},                 // 91
    {"taskverbs_startrecord", "TCmdStartRecord"},                      // 92
    {"taskverbs_stoprecord", "TCmdStopRecord"},                        // 93
    {"taskverbs_snapshot", "TSnapShot"},                               // 94
    {"taskverbs_uploadbydll", "TCmdUploadByDll"},                      // 95
    {"taskverbs_ccsslogin", "TCmdCCSSOLogin"},                         // 96
    {"taskverbs_ccsslogout", "TCmdCCSSLogout"},                        // 97
    {"taskverbs_filetimeget", "TCmdFileTimeGet"},                      // 98
    {"taskverbs_filewrite", "TCmdFileWirte"},                          // 99
    {"taskverbs_filesizeget", "TCmdFileSizeGet"},                      // 100
    {"taskverbs_startuploadmanager", "TCmdReStartUploadManager"},      // 101
    {"taskverbs_appclosealert", "TCmdAppCloseAlertCallback"},          // 102
    {"taskverbs_fileunzip", "TCmdFileUnzip"},                          // 103
    {"taskverbs_afterrender", "TCmdAfterRender"},                      // 104
    {"taskverbs_createshortcut", "TCmdCreateShortCut"},                // 105
    {"taskverbs_monitorstart", "TCmdMonitorStart"},                    // 106
    {"taskverbs_monitorsend", "TCMdMonitorSend"},                      // 107
    {"taskverbs_monitorstop", "TCMdMonitorStop"},                      // 108
    {"taskverbs_searchfolder", "TCmdFolderIter"},                      // 109
    {"taskverbs_searchfile", "TCmdFileIter"},                          // 110
    {"taskverbs_opendirselect", "TCmdOpenDirSelect"},                  // 111
    {"taskverbs_rewriteappcfg", "TCmdRewriteAppCfg"},                  // 112
    {"taskverbs_getpicsize", "TCmdGetPicSize"},                        // 113
    {"taskverbs_savefilevaldria", "TCmdSaveFile_valdria"},             // 114
    {"taskverbs_rewritereaderxml", "TCmdRewriteReaderXml"},            // 115
    {"taskverbs_openlocalfolder", "TCmdOpenLocalFolder"},              // 116
    {"taskverbs_screenshotcallback", "TCmdScreenShotCallBack"},        // 117
    {"taskverbs_testnw", "TCmdTestNW"},                                // 118
};

// Runs the BookHost of a fresh suite copy with `args` (quoted for the shell); its output lines.
std::vector<std::string> Host(const std::string& args, int* status = nullptr) {
  // The copy lives for this one call, so files the host writes beside itself do not reach the next
  // run. The output has been collected in memory by the time the folder goes.
  const tvtest::TempDir copy;
  // A copy that fails marks the test as failed but returns here all the same, so the run below
  // still takes place.
  tvtest::MakeSuiteCopy(copy / "suite");
  // Each call is a new process. Commands that build on one another, such as monitorstart and
  // monitorsend, must therefore share one script.
  const tvtest::CommandOutput run = tvtest::RunSuiteBookHost(copy / "suite", args);
  // Callers that need just the lines may leave the pointer null.
  if (status) *status = run.status;
  return run.lines;
}

// Checks the table from two sides: row by row as linked into this test, then as the host lists it
// after loading the module. A change to the module's table needs the same change in kTable, at the
// same position.
TEST(CommandTableTest, TheHostRegistersAllCommandsInTableOrder) {
  // Fatal, because the loop uses one index for both tables and a shorter module table would be
  // read past its end.
  ASSERT_EQ(taskverbs::CmdTableSize(), std::size(kTable));
  std::vector<std::string> expected_list;
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const taskverbs::TCmdTableRow& row = taskverbs::CmdTable()[i];
    // The module keeps names in UTF-16, so they are converted before comparing. Failures print i +
    // 1 to match the numbers beside kTable: index 0 is reported as row 1.
    EXPECT_EQ(platform::Utf16ToUtf8(row.Name), kTable[i].first) << "row " << i + 1;
    EXPECT_STREQ(row.ClassName, kTable[i].second) << "row " << i + 1;
    // Fatal, because the next check calls through this pointer.
    ASSERT_NE(row.Class, nullptr) << "row " << i + 1 << " " << kTable[i].first << " not built";
    // The row's text and the class it leads to are checked separately, which catches a row with
    // the right name but another command's class.
    EXPECT_STREQ(row.Class()->ClassName, kTable[i].second) << "row " << i + 1;
    // Builds the line the host should print for this row, such as "cmd taskverbs_sndplay
    // TCmdSndPlay".
    expected_list.push_back(std::string("cmd ") + kTable[i].first + " " + kTable[i].second);
  }
  // Two names share one class.
  EXPECT_EQ(taskverbs::CmdTable()[1].Class(), taskverbs::CmdTable()[2].Class());
  // Starts at a value that a normal exit cannot give, so the later check cannot pass by default.
  int status = -1;
  // The match covers order and count, so an additional line of output, such as a warning, fails it
  // too.
  EXPECT_THAT(Host("list", &status), ElementsAreArray(expected_list));
  EXPECT_EQ(status, 0);
}

using tvtest::Inbox;

// Prepares the environment that the host inherits as a child process: no display, and a registry
// kept in the test's own folder. Tests write a script with Script, pass its return value to Host
// and compare the printed lines.
class ZipRegHostTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    // The snapshot test compares the picture with a computed test pattern, so a display or screen
    // setting from the caller must not reach the host.
    unsetenv("DISPLAY");
    unsetenv("VANTREL_SCREEN");
    // Must come before the seeding below, so that the seeded value lands in this test's registry
    // and the host finds it there.
    registry_ = std::make_unique<tvtest::ScopedEnv>("VANTREL_REGISTRY", dir_ / "registry");
    // The key is seeded with backslashes, while the script asks for Vantrel.Book/shell/open with
    // forward slashes; the lookup has to accept that form.
    platform::RegSeedReadOnly(platform::RegRoot::kClassesRoot, "Vantrel.Book\\shell\\open", "path",
                              "/opt/kelm");
  }
  std::string P(const std::string& name) const { return dir_ / name; }
  // Puts the commands, one to a line, into script.txt and returns the host arguments that run it.
  // A second call in the same test overwrites the first script.
  std::string Script(const std::string& text) {
    tvtest::WriteFile(P("script.txt"), text);
    // The single quotes are for the shell that RunCommand starts; they keep the path one word.
    return "--script '" + P("script.txt") + "'";
  }
  // Filled in SetUp and kept as a member, so that the variable stays set while the test body runs
  // its host.
  std::unique_ptr<tvtest::ScopedEnv> registry_;
};

TEST_F(ZipRegHostTest, PackagesDialogsRegistryAndCallbacks) {
  // The folder layout decides the answer expected below: BK is reported as the bookcode and p1 as
  // its one entry in files.
  fs::create_directories(P("src/BK/p1"));
  tvtest::WriteFile(P("src/BK/p1/a.txt"), "alpha");
  // Left empty on purpose, as it has two uses: zipping it must give "empty", and its path is the
  // answer to the folder dialog.
  fs::create_directories(P("picked"));
  // Supplies the dialog's answer through the environment, so opendirselect returns without anyone
  // at the screen.
  tvtest::ScopedEnv answer("VANTREL_DIALOG_ANSWER", P("picked"));
  int status = -1;
  // The order matters within the script: out.mtbk has to be zipped before unzip and
  // getzipinnercode can read it. The command with a.txt passes a file that is no package, and the
  // last readregistry has one item too many.
  const std::vector<std::string> lines =
      Host(Script("run taskverbs_zip " + P("src") + "|" + P("out.mtbk") + "\n" +
                  "run taskverbs_zip " + P("picked") + "|" + P("none.mtbk") + "\n" +
                  "run taskverbs_unzip {\"zippath\":\"" + P("out.mtbk") + "\",\"despath\":\"" +
                  P("dest") + "\"}\n" + "run taskverbs_getzipinnercode " + P("out.mtbk") + "\n" +
                  "run taskverbs_getzipinnercode " + P("src/BK/p1/a.txt") + "\n" +
                  "run taskverbs_opendirselect 选择文件夹\n"
                  "run taskverbs_resimport\n"
                  "run taskverbs_readregistry Vantrel.Book/shell/open|path\n"
                  "run taskverbs_readregistry Vantrel.Book/shell/open|path|x\n"
                  "run taskverbs_snapviewballback C:\\pics\\a.jpg|snapview\n"
                  "run taskverbs_screenshotcallback /shots/s.png\n"
                  "run taskverbs_snapviewballback nothing\n"),
           &status);
  // The last command ends in an error line, yet the host still exits with 0. Command failures
  // therefore have to be looked for in the lines, not in the status.
  EXPECT_EQ(status, 0);
  // A callback's event is raised while the command runs, so its line stands before the command's
  // result. C:\pics\a.jpg arrives as C:\/pics\/a.jpg: backslashes turn into slashes, and slashes
  // are escaped. The argument "nothing" has no bar and so just item 0, which is why asking for
  // item 1 is out of bounds.
  EXPECT_THAT(lines,
              ElementsAreArray(std::vector<std::string>{
                  "result taskverbs_zip true",
                  "result taskverbs_zip empty",
                  "result taskverbs_unzip true",
                  "result taskverbs_getzipinnercode {\"bookcode\":\"BK\",\"files\":[\"p1\"]}",
                  "result taskverbs_getzipinnercode file illegal",
                  "result taskverbs_opendirselect " + P("picked"),
                  "result taskverbs_resimport ",  // a folder is no package to import
                  "result taskverbs_readregistry /opt/kelm",
                  "result taskverbs_readregistry ",
                  R"(event onClientInvoked {\"evt\":\"snapview\",\"data\":\"C:\/pics\/a.jpg\"})",
                  "result taskverbs_snapviewballback ",
                  R"(event onClientInvoked {\"evt\":\"screenshot\",\"data\":\"\/shots\/s.png\"})",
                  "result taskverbs_screenshotcallback ",
                  "error taskverbs_snapviewballback List index out of bounds (1)",
              }));
  // Closes the round trip: the text written under src has gone through zip and unzip and come out
  // under dest.
  EXPECT_EQ(tvtest::ReadFile(P("dest/BK/p1/a.txt")), "alpha");
  // The empty source must leave no package behind, not even an empty one.
  EXPECT_FALSE(fs::exists(P("none.mtbk")));
}

// Follows two commands whose result line is empty to where their effect shows: the snapshot in a
// hub message and a picture file, the monitor event in a file of the record store.
TEST_F(ZipRegHostTest, SnapshotReachesTheReaderAndMonitorEventsTheRecordStore) {
  pzmc_test::HubProcess hub;
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  // Set before Host is called, so that the child process inherits the port of this test's own hub.
  tvtest::ScopedEnv port("PZMC_PORT", std::to_string(hub.port()));
  // Declared before the reader, and so destroyed after it, because the reader's handler holds a
  // reference to it.
  Inbox inbox;
  PZmcc::PZmcClient reader(nullptr, nullptr);
  // The handler is in place before Open, so that messages arriving right after the connection are
  // kept.
  reader.SetHandlers([&](const char* text) { inbox.Push(text); }, nullptr);
  ASSERT_EQ(reader.Open(hub.url().c_str()), PZMC_OK);
  // The reader has to be registered before the host runs, because the snapshot message is sent
  // during that run.
  ASSERT_EQ(reader.Register("eb", 4242), PZMC_OK);
  // Directs the store to files under the test's folder. The server address is a loopback port
  // where no listener is set up, so the test looks for the event in those files and not at a
  // server.
  tvtest::WriteFile(P("eventwell.cfg"), "storage.type=file\nstorage.basedir=" + P("records/") +
                                            "\nstorage.nextPosition=" + P("position.json") +
                                            "\nupload.time.interval=0\nupload.log.number=50\n"
                                            "ekp.logcenter.server.url=http://127.0.0.1:1/svc/\n"
                                            "ekp.logcenter.client.app=kb\n");

  int status = -1;
  // The host's main form (100, 100, 1024 x 768) is the foreground window.
  const std::vector<std::string> lines =
      Host(Script("run taskverbs_snapshot page.bmp|0|0|512|384|" + P("") + "\n" +
                  "run taskverbs_monitorstart " + P("eventwell.cfg") + "\n" +
                  "run taskverbs_monitorsend trigger|05112|S1|u1|kb\n"
                  "run taskverbs_monitorsend trigger|too|few\n"
                  "run taskverbs_monitorstop\n"),
           &status);
  EXPECT_EQ(status, 0);
  // "trigger|too|few" has items 0 to 2, so reading item 3 gives the error with (3). The complete
  // event before it has five items and passes. The error does not end the script, as monitorstop
  // still answers.
  EXPECT_THAT(lines, ElementsAreArray(std::vector<std::string>{
                         "result taskverbs_snapshot ",
                         "result taskverbs_monitorstart ",
                         "result taskverbs_monitorsend ",
                         "error taskverbs_monitorsend List index out of bounds (3)",
                         "result taskverbs_monitorstop ",
                     }));

  rapidjson::Document message;
  // Taken after the host has ended; the inbox has stored what came in meanwhile. If nothing
  // suitable came, the text is "<timeout>", which does not parse and is printed by the next check.
  const std::string text = inbox.NextLogic();
  ASSERT_FALSE(message.Parse(text.c_str()).HasParseError()) << text;
  EXPECT_STREQ(message["action"].GetString(), "snapshotInfo");
  // The path is the folder from the command's last item joined with the file name from its first.
  EXPECT_STREQ(message["data"].GetString(), ("screenshot|" + P("page.bmp")).c_str());

  platform::Bitmap32 picture;
  ASSERT_TRUE(platform::LoadImageFile(P("page.bmp"), &picture, &error)) << error;
  // The command asked for 512 x 384, but the picture has the size of the host's 1024 x 768 form,
  // so the area is doubled in both directions. Fatal, because the pixel reads below rely on this
  // size.
  ASSERT_EQ(picture.width(), 1024);
  ASSERT_EQ(picture.height(), 768);
  // Samples the edges and one inner point on each axis. Window position 100 is added to half the
  // picture coordinate: picture pixel (333, 101) must match pattern pixel (266, 150), and (1023,
  // 767) must match (611, 483). The mask leaves the top byte out of the comparison.
  for (int y : {0, 101, 767})
    for (int x : {0, 333, 1023})
      EXPECT_EQ(picture.Pixel(x, y) & 0xFFFFFF,
                platform::TestPatternPixel(100 + x / 2, 100 + y / 2) & 0xFFFFFF)
          << x << "," << y;

  // Reads the first entry of the folder, so it relies on the store having put its records in one
  // file there. The host has exited by now, so nothing more is being written.
  const std::string records =
      tvtest::ReadFile(fs::directory_iterator(P("records"))->path().string());
  EXPECT_NE(records.find(R"("action":"trigger")"), std::string::npos) << records;
  // The module value is the second item of the monitorsend argument, with its leading zero kept.
  EXPECT_NE(records.find(R"("module":"05112")"), std::string::npos) << records;
  // The short event must leave no trace, not even a partial record. Because the search covers the
  // whole file, other values in this test must not contain "too".
  EXPECT_EQ(records.find("too"), std::string::npos) << records;
  // Stops the reader while the hub is still running and the inbox its handler writes to still
  // exists.
  reader.Close();
}

}  // namespace
