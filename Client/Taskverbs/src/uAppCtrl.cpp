/*
 * Carries out small commands on the host application: window commands to the main form, events
 * relayed to the page, queries answered in the returned string, and a few files written. Commands
 * that need an argument keep it from construction and do their work in Execute, where a TDoneGuard
 * on FIsInCmd spans the whole body, early exits by exception included. Some commands log a failure
 * and return an empty string, while others let the exception reach the caller.
 */
#include "uAppCtrl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uNetUtil.h"
#include "uScriptEvent.h"
#include "uShellUtil.h"

namespace taskverbs {

namespace {

// Null when the application has no main form.
platform::HWND MainWindow() {
  TForm* form = Application()->MainForm();
  return form ? form->Handle() : nullptr;
}

int RequiredInt(const TJsonValue& obj, const char16_t* name) {
  if (!obj.IsObject()) throw std::runtime_error("the argument is not a JSON object");
  // The explicit check keeps a missing member apart from a real 0, which is also the default
  // handed to GetInt.
  if (!obj.HasMember(name)) throw std::runtime_error("member \"" + ToUtf8(name) + "\" not found");
  return TJsonUtil::GetInt(obj, name, 0);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaced only once the new content is whole; a FIFO or device at the path is refused.
void WriteBytes(const std::string& path, const std::string& bytes,
                const platform::ReplaceOptions& options = platform::ReplaceOptions()) {
  if (!platform::ReplaceFile(path, bytes, options))
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

std::u16string TCmdEbookMin::Execute() {
  TDoneGuard done(FIsInCmd);
  // Posted, not sent, so Execute returns without waiting for the window to act.
  platform::PostMessage(MainWindow(), platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
  return u"";
}

std::u16string TCmdEbookClose::Execute() {
  TDoneGuard done(FIsInCmd);
  platform::PostMessage(MainWindow(), platform::WM_SYSCOMMAND, platform::SC_CLOSE, 1);
  return u"";
}

std::u16string TCmdEbookHide::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    // The helper programs are ended before the form is hidden. An exception from any step skips
    // the remaining ones, and the caller still gets an empty string.
    KillProcessByName(u"osk.exe");
    KillProcessByName(u"Quillpad.exe");
    KillProcessByName(u"KelmVoice.exe");
    TForm* form = Application()->MainForm();
    if (!form) throw std::runtime_error("no main form");
    form->Hide();
  } catch (const std::exception&) {
    LoggerError("程序结束异常");
  }
  return u"";
}

std::u16string TCmdGetAppStatus::Execute() {
  TDoneGuard done(FIsInCmd);
  // Any window that is not minimised reports "max", one of normal size included.
  return platform::IsIconic(MainWindow()) ? u"min" : u"max";
}

std::u16string TCmdBeforeCloseApp::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"appclosing", u"hello world");
  return u"";
}

std::u16string TCmdEbookReActiveCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"ebookreactive", u"hello world");
  return u"";
}

std::u16string TCmdReStartUploadManager::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"resstartupload");
  return u"";
}

std::u16string TCmdAppCloseAlertCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"closeApp");
  return u"";
}

std::u16string TCmdAfterRender::Execute() {
  TDoneGuard done(FIsInCmd);
  platform::HWND welcome = platform::FindWindow("TwelcomeForm", nullptr);
  // A missing window is not an error: nothing is posted and the result is the same.
  if (welcome) platform::PostMessage(welcome, kAfterRenderMessage, 0, 0);
  return u"";
}

std::u16string TCmdGetDiskFreeSpace::Execute() {
  TDoneGuard done(FIsInCmd);
  return FromUtf8(std::to_string(GetDiskFreeMB(FromUtf8(HostDir()))));
}

std::u16string TCmdGetBinPath::Execute() {
  TDoneGuard done(FIsInCmd);
  return FromUtf8(HostBinDir());
}

std::u16string TCmdGetIP4Address::Execute() {
  TDoneGuard done(FIsInCmd);
  return GetLocalIPv4();
}

// The argument is parsed here and not in Execute, so a missing member throws out of the
// constructor and no command object comes into being.
TCmdDisplayChangeCallback::TCmdDisplayChangeCallback(const std::u16string& CmdArgs)
    : TCmdBase("TCmdDisplayChangeCallback", CmdArgs) {
  TJsonDocument doc;
  ParseJson(CmdArgs, doc);
  screenX = RequiredInt(doc, u"screenx");
  screenY = RequiredInt(doc, u"screeny");
}

std::u16string TCmdDisplayChangeCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  // The event data is a JSON object, which the string overloads of RaiseScriptEvent do not take,
  // so the event is encoded here and sent to the same script function.
  TJsonDocument data;
  data.SetObject();
  data.AddMember(u"screenx", screenX, data.GetAllocator());
  data.AddMember(u"screeny", screenY, data.GetAllocator());
  InvokeScript(kScriptEventFunction, EncodeScriptEvent(u"displaychange", data));
  return u"";
}

std::u16string TCmdAudioCallBack::Execute() {
  TDoneGuard done(FIsInCmd);
  // Only a copy is changed, so FParam keeps the path as it was given: "C:\a.wav" is sent as
  // "C:/a.wav".
  std::u16string path = FParam;
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  RaiseScriptEvent(u"audiorecord", path);
  return u"";
}

std::u16string TCmdCreateShortCut::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    const std::string exe = Application()->ExeName();
    std::string name = platform::BaseName(exe);
    // "Reader.exe" becomes "Reader". The name must be longer than four characters, so a bare
    // ".exe" is kept and does not turn into an empty name.
    if (name.size() > 4 && SameText(FromUtf8(name.substr(name.size() - 4)), u".exe"))
      name.resize(name.size() - 4);
    std::string folder = NativePath(FParam);
    if (folder.empty()) folder = platform::GetKnownFolder(platform::KnownFolder::kDesktop);
    platform::CreateDirectories(folder);
    const std::string link = platform::JoinPath(folder, name + ".desktop");
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + exe +
                       "\"\nPath=" + platform::DirName(exe) + "\nTerminal=false\n";
    platform::ReplaceOptions options;
    // Mode 0755 includes the execute bit, without which many desktops will not start a launcher.
    options.mode = 0755;
    options.exact_mode = true;
    WriteBytes(link, text, options);
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
  }
  return u"";
}

std::u16string TCmdRewriteAppCfg::Execute() {
  TDoneGuard done(FIsInCmd);
  const std::string path = NativePath(FParam);
  // The file is read whole and closed before it is written again, since the result goes back to
  // the same path.
  const std::u16string all = FromUtf8(ReadBytes(path));
  // Line by line, each line then followed by CR LF.
  std::u16string text;
  size_t pos = 0;
  // CR LF, a lone CR and a lone LF each end a line, and a last line without an ending gains one:
  // "a\nb" becomes "a\r\nb\r\n".
  while (pos < all.size()) {
    size_t end = all.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = all.size();
    text += all.substr(pos, end - pos);
    text += u"\r\n";
    // Stepping onto the LF makes the assignment below skip both characters of the pair. Otherwise
    // the LF would count as a second break and add an empty line after each CR LF line.
    if (end < all.size() && all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n')
      ++end;
    pos = end + 1;
  }
  // The search text includes the spaces round the colon, so "isShortCut:false" stays as it is.
  text = ReplaceAllText(text, u"isShortCut : false", u"isShortCut : true");
  WriteBytes(path, ToUtf8(text + u"\r\n"));
  return u"";
}

std::u16string TCmdRewriteReaderXml::Execute() {
  TDoneGuard done(FIsInCmd);
  const TStringList items = SplitText(FParam, u"|");
  // Items after the second are ignored, so the text itself must not contain "|".
  if (items.size() < 2) throw std::runtime_error("taskverbs_rewritereaderxml needs \"path|text\"");
  WriteAnsiTextFile(items[0], items[1] + u"\r\n");
  return u"";
}

}  // namespace taskverbs
