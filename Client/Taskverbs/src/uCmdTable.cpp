// The command table. A command class is registered from the moment its row names its
// class reference (nullptr: not built yet), so the table always says what the module can do.
// A new command unit adds its header below and fills in its rows.
#include "uCmdTable.h"

#include <stdexcept>

#include "uAppCtrl.h"
#include "uCmdDes.h"
#include "uCmdHcr.h"
#include "uCmdMp3.h"
#include "uCmdRecord.h"
#include "uCmdSnd.h"
#include "uCmdTts.h"
#include "uCommUtil.h"
#include "uDBMgr.h"
#include "uDownloadCallbackCmd.h"
#include "uDownloadCmd.h"
#include "uFileShellNetCmds.h"
#include "uPageMgr.h"
#include "uSnapviewCallback.h"
#include "uTest.h"
#include "uUploadCmd.h"
#include "uZipRegCmds.h"

namespace taskverbs {

namespace {
// The first field is the exact text a command is registered under, so its spelling is part of the
// contract with the callers, and a changed letter makes a new command and drops the old one. It
// must be unique, because RegisterCmd throws on a repeat. A class may serve several rows:
// "taskverbs_sndplay" and "taskverbs_sndplayrange" both name TCmdSndPlay, which tells the two
// forms apart by a "|" in its argument. Verb and class names need not match, as
// "taskverbs_searchfolder" with TCmdFolderIter shows, so look a command up by its row. The numbers
// at the row ends are comments that no code reads.
const TCmdTableRow kCmdTable[] = {
    {u"taskverbs_:pageloadcompleted", "TCmdPageLoadCompleted", &TCmdPageLoadCompleted::Class},  // 1
    {u"taskverbs_sndplay", "TCmdSndPlay", &TCmdSndPlay::Class},                                 // 2
    {u"taskverbs_sndplayrange", "TCmdSndPlay", &TCmdSndPlay::Class},                            // 3
    {u"taskverbs_sndpause", "TCmdSndPause", &TCmdSndPause::Class},                              // 4
    {u"taskverbs_sndresume", "TCmdSndResume", &TCmdSndResume::Class},                           // 5
    {u"taskverbs_sndstop", "TCmdSndPlayStop", &TCmdSndPlayStop::Class},                         // 6
    {u"taskverbs_sndaudiolen", "TCmdSndAudioLen", &TCmdSndAudioLen::Class},                     // 7
    {u"taskverbs_connectdb", "TCmdConnectDb", &TCmdConnectDb::Class},                           // 8
    {u"taskverbs_execsql", "TCmdExecSql", &TCmdExecSql::Class},                                 // 9
    {u"taskverbs_opensql", "TCmdOpenSql", &TCmdOpenSql::Class},  // 10
    {u"taskverbs_opensqlandgetfirst", "TCmdOpenSqlAndGetFirst",
     &TCmdOpenSqlAndGetFirst::Class},                                                    // 11
    {u"taskverbs_execsqlwithcon", "TCmdExecSqlWithCon", &TCmdExecSqlWithCon::Class},     // 12
    {u"taskverbs_opensqlwithcon", "TCmdOpenSqlWithCon", &TCmdOpenSqlWithCon::Class},     // 13
    {u"taskverbs_getfirstwithcon", "TCmdGetFirstWithCon", &TCmdGetFirstWithCon::Class},  // 14
    {u"taskverbs_readfile", "TCmdReadFile", &TCmdReadFile::Class},                       // 15
    {u"taskverbs_mount", "TCmdMount", &TCmdMount::Class},                                // 16
    {u"taskverbs_unmount", "TCmdUnMount", &TCmdUnMount::Class},                          // 17
    {u"taskverbs_shellexecute", "TCmdShellExecute", &TCmdShellExecute::Class},           // 18
    {u"taskverbs_simpleshellexecute", "TCmdSimpleShellExecute",
     &TCmdSimpleShellExecute::Class},  // 19
    {u"taskverbs_shellexecutewithargs", "TShellExecuteWithArgs",
     &TShellExecuteWithArgs::Class},                                                          // 20
    {u"taskverbs_extractmp3", "TCmdExtractMp3", &TCmdExtractMp3::Class},                      // 21
    {u"taskverbs_savefile", "TCmdSaveFile", &TCmdSaveFile::Class},                            // 22
    {u"taskverbs_savefileappent", "TCmdSaveFileAppend", &TCmdSaveFileAppend::Class},          // 23
    {u"taskverbs_deletefile", "TCmdDeleteFile", &TCmdDeleteFile::Class},                      // 24
    {u"taskverbs_filerename", "TCmdFileRename", &TCmdFileRename::Class},                      // 25
    {u"taskverbs_text2speech", "TCmdText2Speech", &TCmdText2Speech::Class},                   // 26
    {u"taskverbs_inittts", "TCmdInitTTS", &TCmdInitTTS::Class},                               // 27
    {u"taskverbs_finitts", "TCmdFiniTTS", &TCmdFiniTTS::Class},                               // 28
    {u"taskverbs_ebookmin", "TCmdEbookMin", &TCmdEbookMin::Class},                            // 29
    {u"taskverbs_ebookclose", "TCmdEbookClose", &TCmdEbookClose::Class},                      // 30
    {u"taskverbs_ebookhide", "TCmdEbookHide", &TCmdEbookHide::Class},                         // 31
    {u"taskverbs_beforecloseappcallback", "TCmdBeforeCloseApp", &TCmdBeforeCloseApp::Class},  // 32
    {u"taskverbs_fileexists", "TCmdFileExists", &TCmdFileExists::Class},                      // 33
    {u"taskverbs_saveimagefromurl", "TCmdSaveImageFromUrl", &TCmdSaveImageFromUrl::Class},    // 34
    {u"taskverbs_saveimagefrombase64", "TCmdSaveImageFromBase64",
     &TCmdSaveImageFromBase64::Class},                                                         // 35
    {u"taskverbs_download", "TCmdDownload", &TCmdDownload::Class},                             // 36
    {u"taskverbs_downloadcallback", "TCmdDownloadCallback", &TCmdDownloadCallback::Class},     // 37
    {u"taskverbs_downloadcallback2", "TCmdDownloadCallback2", &TCmdDownloadCallback2::Class},  // 38
    {u"taskverbs_canceldownload", "TCmdCancelDownload", &TCmdCancelDownload::Class},           // 39
    {u"taskverbs_upload", "TCmdUpload", &TCmdUpload::Class},                                   // 40
    {u"taskverbs_checkunzip", "TCmdCheckUnzip", &TCmdCheckUnzip::Class},                       // 41
    {u"taskverbs_opendialog", "TCmdOpenDialog", &TCmdOpenDialog::Class},                       // 42
    {u"taskverbs_cmd", "TCmdConsoleCmd", &TCmdConsoleCmd::Class},                              // 43
    {u"taskverbs_saveasdlg", "TCmdSaveAsDlg", &TCmdSaveAsDlg::Class},                          // 44
    {u"taskverbs_isnetworking", "TCmdIsNetWorking", &TCmdIsNetWorking::Class},                 // 45
    {u"taskverbs_sychisnetworking", "TCmdSychIsNetWorking", &TCmdSychIsNetWorking::Class},     // 46
    {u"taskverbs_checkurlaccess", "TCmdCheckUrlAccess", &TCmdCheckUrlAccess::Class},           // 47
    {u"taskverbs_createdir", "TCmdCreateDir", &TCmdCreateDir::Class},                          // 48
    {u"taskverbs_isdirexist", "TCmdExistDir", &TCmdExistDir::Class},                           // 49
    {u"taskverbs_deletedir", "TCmdDeleteDir", &TCmdDeleteDir::Class},                          // 50
    {u"taskverbs_isdirempty", "TCmdIsDirEmpty", &TCmdIsDirEmpty::Class},                       // 51
    {u"taskverbs_cleardir", "TCmdClearDir", &TCmdClearDir::Class},                             // 52
    {u"taskverbs_httppost", "TCmdHttpPost", &TCmdHttpPost::Class},                             // 53
    {u"taskverbs_asynlogin", "TCmdAsynLogin", &TCmdAsynLogin::Class},                          // 54
    {u"taskverbs_hcr", "TCmdHcr", &TCmdHcr::Class},                                            // 55
    {u"taskverbs_py2hz", "TCmdPy2HZ", &TCmdPy2HZ::Class},                                      // 56
    {u"taskverbs_readregistry", "TCmdReadRegistry", &TCmdReadRegistry::Class},                 // 57
    {u"taskverbs_desencode", "TCmdDESEnCode", &TCmdDESEnCode::Class},                          // 58
    {u"taskverbs_desdecode", "TCmdDESDeCode", &TCmdDESDeCode::Class},                          // 59
    {u"taskverbs_desencodewithbase64", "TCmdDESWithBase64EnCode",
     &TCmdDESWithBase64EnCode::Class},                                                      // 60
    {u"taskverbs_resimport", "TCmdResImport", &TCmdResImport::Class},                       // 61
    {u"taskverbs_resexport", "TCmdResExport", &TCmdResExport::Class},                       // 62
    {u"taskverbs_chaptersexport", "TCmdChaptersExport", &TCmdChaptersExport::Class},        // 63
    {u"taskverbs_unzip", "TCmdUnZip", &TCmdUnZip::Class},                                   // 64
    {u"taskverbs_zip", "TCmdZip", &TCmdZip::Class},                                         // 65
    {u"taskverbs_ssologin", "TCmdSSOLogin", &TCmdSSOLogin::Class},                          // 66
    {u"taskverbs_dircpy", "TCmdDirCpy", &TCmdDirCpy::Class},                                // 67
    {u"taskverbs_getzipinnercode", "TCmdGetZipInnerCode", &TCmdGetZipInnerCode::Class},     // 68
    {u"taskverbs_getbookmap", "TCmdGetBookMap", &TCmdGetBookMap::Class},                    // 69
    {u"taskverbs_getsystem32", "TCmdGetSystem32", &TCmdGetSystem32::Class},                 // 70
    {u"taskverbs_executeapp", "TCmdExecuteApp", &TCmdExecuteApp::Class},                    // 71
    {u"taskverbs_openosk", "TCmdOpenOsk", &TCmdOpenOsk::Class},                             // 72
    {u"taskverbs_killprocess", "TCmdKillProcess", &TCmdKillProcess::Class},                 // 73
    {u"taskverbs_findprocess", "TCmdFindProcess", &TCmdFindProcess::Class},                 // 74
    {u"taskverbs_snapviewballback", "TCmdSnapviewCallback", &TCmdSnapviewCallback::Class},  // 75
    {u"taskverbs_audiocallback", "TCmdAudioCallBack", &TCmdAudioCallBack::Class},           // 76
    {u"taskverbs_displaychangecallback", "TCmdDisplayChangeCallback",
     &TCmdDisplayChangeCallback::Class},  // 77
    {u"taskverbs_ebookreactive", "TCmdEbookReActiveCallback",
     &TCmdEbookReActiveCallback::Class},                                                    // 78
    {u"taskverbs_getexeinfo", "TCmdGetExeInfo", &TCmdGetExeInfo::Class},                    // 79
    {u"taskverbs_getappstatus", "TCmdGetAppStatus", &TCmdGetAppStatus::Class},              // 80
    {u"taskverbs_test", "TCmdTest", &TCmdTest::Class},                                      // 81
    {u"taskverbs_nocameracallback", "TCmdNoCameraCallback", &TCmdNoCameraCallback::Class},  // 82
    {u"taskverbs_uploadcallback", "TCmdUploadCallback", &TCmdUploadCallback::Class},        // 83
    {u"taskverbs_batfilecopy", "TCmdBatFileCopy", &TCmdBatFileCopy::Class},                 // 84
    {u"taskverbs_openurl", "TCmdOpenUrl", &TCmdOpenUrl::Class},                             // 85
    {u"taskverbs_getdiskfreespace", "TCmdGetDiskFreeSpace", &TCmdGetDiskFreeSpace::Class},  // 86
    {u"taskverbs_getbinpath", "TCmdGetBinPath", &TCmdGetBinPath::Class},                    // 87
    {u"taskverbs_savebaseimage", "TCmdSaveH5CapToBook", &TCmdSaveH5CapToBook::Class},       // 88
    {u"taskverbs_runquelt", "TCmdRunQuelt", &TCmdRunQuelt::Class},                          // 89
    {u"taskverbs_getwin32version", "TCmdWin32Version", &TCmdWin32Version::Class},           // 90
    {u"taskverbs_getipv4address", "TCmdGetIP4Address", &TCmdGetIP4Address::Class},          // 91
    {u"taskverbs_startrecord", "TCmdStartRecord", &TCmdStartRecord::Class},                 // 92
    {u"taskverbs_stoprecord", "TCmdStopRecord", &TCmdStopRecord::Class},                    // 93
    {u"taskverbs_snapshot", "TSnapShot", &TSnapShot::Class},                                // 94
    {u"taskverbs_uploadbydll", "TCmdUploadByDll", &TCmdUploadByDll::Class},                 // 95
    {u"taskverbs_ccsslogin", "TCmdCCSSOLogin", &TCmdCCSSOLogin::Class},                     // 96
    {u"taskverbs_ccsslogout", "TCmdCCSSLogout", &TCmdCCSSLogout::Class},                    // 97
    {u"taskverbs_filetimeget", "TCmdFileTimeGet", &TCmdFileTimeGet::Class},                 // 98
    {u"taskverbs_filewrite", "TCmdFileWirte", &TCmdFileWirte::Class},                       // 99
    {u"taskverbs_filesizeget", "TCmdFileSizeGet", &TCmdFileSizeGet::Class},                 // 100
    {u"taskverbs_startuploadmanager", "TCmdReStartUploadManager",
     &TCmdReStartUploadManager::Class},  // 101
    {u"taskverbs_appclosealert", "TCmdAppCloseAlertCallback",
     &TCmdAppCloseAlertCallback::Class},                                                    // 102
    {u"taskverbs_fileunzip", "TCmdFileUnzip", &TCmdFileUnzip::Class},                       // 103
    {u"taskverbs_afterrender", "TCmdAfterRender", &TCmdAfterRender::Class},                 // 104
    {u"taskverbs_createshortcut", "TCmdCreateShortCut", &TCmdCreateShortCut::Class},        // 105
    {u"taskverbs_monitorstart", "TCmdMonitorStart", &TCmdMonitorStart::Class},              // 106
    {u"taskverbs_monitorsend", "TCMdMonitorSend", &TCMdMonitorSend::Class},                 // 107
    {u"taskverbs_monitorstop", "TCMdMonitorStop", &TCMdMonitorStop::Class},                 // 108
    {u"taskverbs_searchfolder", "TCmdFolderIter", &TCmdFolderIter::Class},                  // 109
    {u"taskverbs_searchfile", "TCmdFileIter", &TCmdFileIter::Class},                        // 110
    {u"taskverbs_opendirselect", "TCmdOpenDirSelect", &TCmdOpenDirSelect::Class},           // 111
    {u"taskverbs_rewriteappcfg", "TCmdRewriteAppCfg", &TCmdRewriteAppCfg::Class},           // 112
    {u"taskverbs_getpicsize", "TCmdGetPicSize", &TCmdGetPicSize::Class},                    // 113
    {u"taskverbs_savefilevaldria", "TCmdSaveFile_valdria", &TCmdSaveFile_valdria::Class},   // 114
    {u"taskverbs_rewritereaderxml", "TCmdRewriteReaderXml", &TCmdRewriteReaderXml::Class},  // 115
    {u"taskverbs_openlocalfolder", "TCmdOpenLocalFolder", &TCmdOpenLocalFolder::Class},     // 116
    {u"taskverbs_screenshotcallback", "TCmdScreenShotCallBack",
     &TCmdScreenShotCallBack::Class},                         // 117
    {u"taskverbs_testnw", "TCmdTestNW", &TCmdTestNW::Class},  // 118
};
}  // namespace

// The array is local to this unit, so other units reach the rows through this pointer to the first
// one. The pointer carries no length, so a loop over it must take its bound from CmdTableSize. The
// rows are constant and have static storage, so the pointer stays valid after the call and needs
// no release.
const TCmdTableRow* CmdTable() { return kCmdTable; }
// The row count is the size of the whole array divided by the size of one row, so it follows the
// table when rows are added or removed. With rows of 24 bytes, for instance, 118 rows take 2832
// bytes, and 2832 / 24 is 118. This works only where the array itself is visible: the same
// division on the pointer from CmdTable would use the size of a pointer. Rows with a null class
// reference are counted too, so this is the size of the table and not the number of registered
// commands.
size_t CmdTableSize() { return sizeof kCmdTable / sizeof kCmdTable[0]; }

// Adds one command under a name that must still be free. The dictionary belongs to the caller and
// may already hold entries from elsewhere, which count as taken names just like those from this
// table. The class value is stored without a check, so filtering out rows without a class is left
// to RegisterModuleCmd.
void RegisterCmd(TCmdDictionary& ADict, const std::u16string& AName, TCmdClassType AClass) {
  // Tested before adding, so the first registration stays in place and a second one is reported
  // instead of silently taking over the name. The name is converted because the exception takes
  // narrow text; a repeated "taskverbs_zip" gives "cmd: taskverbs_zip already added!".
  if (ADict.ContainsKey(AName))
    throw std::runtime_error("cmd: " + ToUtf8(AName) + " already added!");
  // Reached only for a new name, so this never has to deal with an existing entry.
  ADict.Add(AName, AClass);
}

// Enters the table into the caller's dictionary, once per dictionary: a second call with the same
// one throws at the first row, whose name is then taken. Nothing is rolled back when a row throws.
// If "taskverbs_sndpause" in row 4 were already present, rows 1 to 3 would stay registered and the
// rows from 5 on would be missing, so a caller that catches the exception holds a partly filled
// dictionary.
void RegisterModuleCmd(TCmdDictionary& ACmdDict) {
  // Rows are taken from top to bottom, so of two rows with the same name the upper one is
  // registered and the lower one throws. The order has no other effect on which class a name gets,
  // since names are unique.
  for (size_t i = 0; i < CmdTableSize(); ++i) {
    // A reference is enough, because the table outlives the loop and is never changed.
    const TCmdTableRow& row = kCmdTable[i];
    // The null test has to come before the call, since calling a null function pointer is
    // undefined behaviour. A row without a class reference is passed over without an error, and
    // its name stays free in the dictionary, so another caller of RegisterCmd could still claim
    // it. Each row in the table now names a class, so at present none is skipped. The class
    // reference itself is fetched here, at registration, and not when the table is set up; the
    // table holds just the address of the function that returns it. The row's middle field, the
    // class name as text, plays no part in registration.
    if (row.Class) RegisterCmd(ACmdDict, row.Name, row.Class());
  }
}

}  // namespace taskverbs
