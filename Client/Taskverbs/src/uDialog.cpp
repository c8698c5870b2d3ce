// The dialog commands of unit uDialog: pick packages and files to open, where to save a
// package, and folders. The dialogs are the platform's (platform/file_dialog.h).
#include "uDialog.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/file_dialog.h"
#include "platform/paths.h"
#include "uGlobalVars.h"
#include "uJsonUtil.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

constexpr platform::DWORD kFileBufferChars = 1024;

std::mutex g_last_open_dir_mu;
std::u16string g_last_open_dir;

void SetLastOpenDir(const std::u16string& dir) {
  std::lock_guard<std::mutex> lock(g_last_open_dir_mu);
  g_last_open_dir = dir;
}

platform::HWND MainFormWindow() {
  TForm* form = Application()->MainForm();
  return form ? form->Handle() : nullptr;
}

std::u16string GetDesktopDir() {
  return FromUtf8(platform::GetKnownFolder(platform::KnownFolder::kDesktop));
}

// "mtbk file only|*.mtbk"
std::u16string PackageFilter() {
  return std::u16string(kPackageExt) + u" file only|*." + kPackageExt;
}

// The module works from its own folder again after a dialog (dialogs may move the process's
// current folder on other systems; ours keep it, but the commands promise the same place).
void RestoreWorkDir() {
  const std::string dir = HostBinDir();
  if (::chdir(dir.c_str()) != 0) LoggerWarning("cannot change to %s", dir.c_str());
}

// The system's open or save dialog; `fileName` receives the chosen full path. Open with
// multi-select also gives `picked`: the folder and the picked names (one file: its full path
// alone). They stay apart as the dialog gave them: "?" and every other character but NUL may
// stand in a file name here, so no separator could join them safely.
bool ShowFileDialog(platform::HWND owner, const std::u16string& defext,
                    const std::u16string& filter, bool multi, bool open, std::u16string& fileName,
                    const std::u16string& title, const std::u16string& initdir,
                    TStringList* picked = nullptr) {
  platform::OPENFILENAME ofn;
  ofn.hwndOwner = owner;
  std::string pairs = ToUtf8(filter);
  for (char& c : pairs)
    if (c == '|') c = '\0';
  ofn.lpstrFilter = pairs + std::string(2, '\0');
  ofn.lpstrFile = ToUtf8(fileName.substr(0, kFileBufferChars - 1));
  ofn.nMaxFile = kFileBufferChars;
  ofn.lpstrInitialDir = NativePath(initdir);
  ofn.lpstrTitle = ToUtf8(title);
  ofn.lpstrDefExt = ToUtf8(defext);
  ofn.Flags = platform::OFN_EXPLORER | platform::OFN_ENABLESIZING | platform::OFN_PATHMUSTEXIST |
              platform::OFN_HIDEREADONLY | platform::OFN_NOCHANGEDIR;
  // A save dialog that insisted on an existing file could not save a new package.
  if (open) ofn.Flags |= platform::OFN_FILEMUSTEXIST;
  if (multi) ofn.Flags |= platform::OFN_ALLOWMULTISELECT;
  if (!(open ? platform::GetOpenFileName(&ofn) : platform::GetSaveFileName(&ofn))) return false;
  const std::string& text = ofn.lpstrFile;
  fileName = FromUtf8(text.substr(0, text.find('\0')));
  if (picked) {
    picked->clear();
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\0', at), text.size());
      if (end == at) break;  // the empty item that ends the list
      picked->push_back(FromUtf8(text.substr(at, end - at)));
      at = end + 1;
    }
  }
  return true;
}

std::u16string ResultJson(const TStringList& paths) {
  rapidjson::GenericStringBuffer<TJsonEncoding> buffer;
  rapidjson::Writer<decltype(buffer), TJsonEncoding, TJsonEncoding> writer(buffer);
  writer.StartObject();
  writer.Key(u"result");
  writer.StartArray();
  for (const std::u16string& p : paths)
    writer.String(p.c_str(), static_cast<rapidjson::SizeType>(p.size()));
  writer.EndArray();
  writer.EndObject();
  return buffer.GetString();
}

}  // namespace

std::u16string LastOpenDir() {
  std::lock_guard<std::mutex> lock(g_last_open_dir_mu);
  return g_last_open_dir;
}

// ---- TCmdResImport -------------------------------------------------------------------------

std::u16string TCmdResImport::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string picked;
  const bool ok = ShowFileDialog(MainFormWindow(), u"", PackageFilter(), false, true, picked,
                                 u"选择授课文件位置", GetDesktopDir());
  RestoreWorkDir();
  return ok ? picked : u"";
}

// ---- TCmdOpenDialog ------------------------------------------------------------------------

TCmdOpenDialog::TCmdOpenDialog(const std::u16string& CmdArgs)
    : TCmdBase("TCmdOpenDialog", CmdArgs) {
  TJsonDocument doc;
  ParseJson(CmdArgs, doc);
  if (!doc.IsObject()) throw std::runtime_error("not a JSON object");
  if (!doc.HasMember(u"filter")) throw std::runtime_error("member \"filter\" not found");
  filter = TJsonUtil::GetString(doc, u"filter", u"");
}

std::u16string TCmdOpenDialog::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string start = LastOpenDir();
  if (start.empty()) start = GetDesktopDir();
  std::u16string first;
  TStringList parts;
  const bool ok = ShowFileDialog(MainFormWindow(), u"", filter, true, true, first,
                                 u"选择要打开的文件", start, &parts);
  RestoreWorkDir();
  if (!ok || parts.empty()) return u"";
  TStringList paths;
  if (parts.size() > 1) {
    const std::u16string folder = parts[0];
    SetLastOpenDir(folder);
    const bool ends_with_sep = !folder.empty() && (folder.back() == u'/' || folder.back() == u'\\');
    for (size_t i = 1; i < parts.size(); ++i)
      paths.push_back(folder + (ends_with_sep ? u"" : u"/") + parts[i]);
  } else {
    const std::u16string& picked = parts[0];
    const size_t slash = picked.find_last_of(u"/\\");
    SetLastOpenDir(slash == std::u16string::npos ? u"" : picked.substr(0, slash + 1));
    paths.push_back(picked);
  }
  return ResultJson(paths);
}

// ---- TCmdSaveAsDlg -------------------------------------------------------------------------

std::u16string TCmdSaveAsDlg::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string chosen = args;
  const bool ok = ShowFileDialog(MainFormWindow(), kPackageExt, PackageFilter(), false, false,
                                 chosen, u"另存为", GetDesktopDir());
  RestoreWorkDir();
  // Only a full path counts; the page works with "/" separators.
  if (!ok || chosen.find_first_of(u"/\\") == std::u16string::npos) return u"";
  return ReplaceAllText(chosen, u"\\", u"/");
}

// ---- TCmdOpenDirSelect ---------------------------------------------------------------------

std::u16string TCmdOpenDirSelect::Execute() {
  TDoneGuard done(FIsInCmd);
  platform::BROWSEINFO bi;
  bi.hwndOwner = MainFormWindow();
  bi.lpszTitle = ToUtf8(title);
  bi.ulFlags = platform::BIF_RETURNONLYFSDIRS | platform::BIF_NEWDIALOGSTYLE;
  return FromUtf8(platform::SHBrowseForFolder(bi));
}

}  // namespace taskverbs
