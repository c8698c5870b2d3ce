// Saving the current tab: to a file the user names, or into the book folder with a notice
// to the hub's peers. Either way the file is replaced only when the new one is whole.
#include <ctime>
#include <filesystem>

#include "JiaojuForm.h"
#include "JiaojuFormInternal.h"
#include "PZmcCli/PZmcCli.h"
#include "platform/clock.h"
#include "platform/file_dialog.h"
#include "platform/file_write.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace wavesmith {

namespace fs = std::filesystem;
using detail::InsideFolder;
using detail::LowerExt;

namespace {

constexpr char kSaveFailedText[] =
    "保存失败。请确认源文件没有被移除，\n目标目录未设只读保护且有足够空间。";
constexpr char kSavedText[] = "文件保存成功。";

void IgnoreHubText(const char*) {}

}  // namespace

bool TJiaojuForm::SaveSound(const std::string& path) {
  const std::string ext = LowerExt(path);
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c || (ext != ".wav" && ext != ".mp3")) return false;
  c->SetBitRate(64);
  platform::ProcessPendingMessages();
  return c->SaveFile(path) == 0;
}

bool TJiaojuForm::SaveAndPack(const std::string& path, const std::string& format) {
  platform::ProcessPendingMessages();
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return false;
  TWaitingForm waiting;
  waiting.ShowWaiting("正在保存，请稍候...");
  bool paused = false;
  if (c->CurrentStatus() == sonax2::kStatusPlaying) paused = c->PausePlay() == 0;
  bool result = false;
  const std::string word = platform::ToLowerAscii(format);
  if (word == ".wav" || word == ".mp3") {
    result = SaveSound(path);
    waiting.ShowWindow(false);
    // The success notice waits for the caller: the file stands at its target only then.
    if (!result) ShowMsg(kSaveFailedText);
  }
  if (paused && c->CurrentStatus() == sonax2::kStatusPaused) c->ResumePlay();
  return result;
}

bool TJiaojuForm::SaveTo(const std::string& target) {
  // Written beside the target under a name of our own and renamed over it when whole: no
  // user's file is lost to a failed save, and a FIFO, device or folder at the target is
  // refused rather than replaced. The sound writer picks MP3 by the name's extension.
  platform::ReplaceOptions options;
  options.temp_extension = ".mp3";
  // A person chose this name; a link there is their way to a file kept elsewhere, which gets
  // the sound while the link stays.
  options.follow_links = true;
  platform::FileReplacement out;
  if (!out.Open(platform::NativeName(target), options)) {
    ShowMsg(kSaveFailedText);
    return false;
  }
  if (!SaveAndPack(out.temp_path(), ".mp3")) return false;
  if (!out.Commit()) {
    ShowMsg(kSaveFailedText);
    return false;
  }
  return true;
}

void TJiaojuForm::ImgBtnSaveClick() {
  Show("PnlSave", false);
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec || !rec->Player) return;
  platform::OPENFILENAME ofn;
  ofn.hwndOwner = hwnd_;
  static const char kFilter[] = "MP3声音文件(*.mp3)\0*.mp3\0";
  ofn.lpstrFilter.assign(kFilter, sizeof kFilter);
  ofn.lpstrDefExt = "mp3";
  ofn.Flags =
      platform::OFN_OVERWRITEPROMPT | platform::OFN_HIDEREADONLY | platform::OFN_PATHMUSTEXIST;
  ofn.lpstrFile = "听力试题1";
  if (!InsideFolder(rec->SourceFile, folders_.base)) {
    ofn.lpstrFile = rec->SourceFile;
  } else {
    std::string documents;
    if (platform::RegQueryString(
            platform::RegRoot::kCurrentUser,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Personal",
            &documents) == platform::ERROR_SUCCESS)
      ofn.lpstrInitialDir = documents;
  }
  if (!platform::GetSaveFileName(&ofn)) return;
  std::string target = ofn.lpstrFile.substr(0, ofn.lpstrFile.find('\0'));
  if (target.empty()) return;
  if (LowerExt(target) != ".mp3") {
    target += ".mp3";
    // The dialog asked about the name it was given; the appended one is asked about here.
    if (platform::FileExists(platform::NativeName(target)) &&
        AskMsg(platform::BaseName(target) + " 已存在。\n要替换它吗？") != kMsgOk)
      return;
  }
  if (SaveTo(target)) ShowMsg(kSavedText);
}

std::string TJiaojuForm::BookTarget() const {
  const platform::SystemTime t = platform::GetLocalTime();
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Local clock read as if it were UTC: whole seconds since 1970-01-01 00:00 local.
  int64_t seconds = static_cast<int64_t>(timegm(&tm)) + (t.milliseconds >= 500 ? 1 : 0);
  for (;; ++seconds) {
    const std::string path = platform::JoinPath(folders_.book, std::to_string(seconds) + ".mp3");
    std::error_code ec;
    if (!fs::exists(platform::NativeName(path), ec)) return path;
  }
}

void TJiaojuForm::ImgBtnSaveSdClick() {
  Show("PnlSave", false);
  Enable("RzBtn_Save", false);
  Enable("RzBtn_Save2", false);
  if (CurrentRecord()) {
    platform::CreateDirectories(folders_.book);
    const std::string target = BookTarget();
    if (SaveTo(target)) {
      ShowMsg(kSavedText);
      SendBookNotice(target);
    }
  }
  Enable("RzBtn_Save", true);
  Enable("RzBtn_Save2", true);
}

void TJiaojuForm::SendBookNotice(const std::string& target) {
  const std::string data = "audiorecord|" + target;
  const PZmcHandle client = PZmcClientCreate(&IgnoreHubText, &IgnoreHubText);
  if (!client) return;
  PZmcClientOpen(client, PZmcClientDefaultUrl());
  PZmcClientSend(client, "audioInfo", "all", data.c_str());
  PZmcClientClose(client);
  PZmcClientDestroy(client);
}

}  // namespace wavesmith
