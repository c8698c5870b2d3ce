#include "JiaojuForm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Convert.h"
#include "PZmcCli/PZmcCli.h"
#include "SpeedChange.h"
#include "Util.h"
#include "platform/audio_codec.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/drop_files.h"
#include "platform/file_dialog.h"
#include "platform/file_write.h"
#include "platform/keys.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/screen.h"
#include "platform/sound.h"
#include "platform/text.h"

namespace wavesmith {

namespace fs = std::filesystem;
using platform::RECT;
using platform::ui::Button;
using platform::ui::Label;
using platform::ui::TabSheet;

namespace {

constexpr platform::UINT kShowTimer = 1;
constexpr platform::UINT kShowDelayMs = 800;
constexpr int kWidth = 800, kHeight = 600;
constexpr int kTopBand = 70;
constexpr RECT kPagesRect{200, 116, 790, 540};
constexpr platform::DWORD kMaxCopyDataBytes = 261;  // 260 bytes of path and a NUL
constexpr uintptr_t kMaxCopyDataTag = 0x8000;
constexpr char kLimitText[] = "最多只可同时打开20个声音文件！";
constexpr char kNoDeviceText[] =
    "由于未安装声音设备，不能录制或播放。要安装声音设备，请转到“控制面板”，单击“打印机和其他"
    "硬件”，然后单击“添加新硬件”。";
constexpr char kCannotOpenText[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的PCM格式\n或该音频文件为空"
    "！";
constexpr char kModifiedText[] = "您已经修改了声音文件，如需保存，\n请点“取消”后，点“保存”按钮。";
constexpr char kExitText[] = "确认退出吗？";
constexpr char kUnsupportedText[] = "打开的文件不被支持或文件不存在。";
constexpr char kDamagedText[] = "打开的文件已损坏。";
constexpr char kLowRateText[] =
    "打开的声音文件采样率过低，在使用识别\n标签点读时可能失真。是否继续？";
constexpr char kNotMp3Text[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的MP3格式。";
constexpr char kNotPcmText[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的PCM格式。";
constexpr char kSaveFailedText[] =
    "保存失败。请确认源文件没有被移除，\n目标目录未设只读保护且有足够空间。";
constexpr char kSavedText[] = "文件保存成功。";

void IgnoreHubText(const char*) {}

uint32_t LittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

std::string LowerExt(const std::string& path) {
  const std::string base = platform::BaseName(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : platform::ToLowerAscii(base.substr(dot));
}

std::string Trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  const size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// Whether `path`, made absolute and normal, lies inside `folder` (a prefix test on whole
// path components: "contains" would also match a user's file elsewhere).
bool InsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  const fs::path p = fs::absolute(platform::NativeName(path), ec).lexically_normal();
  const fs::path f = fs::absolute(platform::NativeName(folder), ec).lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end();
}

// The sound's length in whole milliseconds. AudioLength is a single: 0.1 s times 1000 is a
// hair above 100 and 0.29 s a hair below 290, so it is rounded before any rule compares it.
int64_t LengthMs(TSonaX2& control) {
  return std::llround(static_cast<double>(control.AudioLength()) * 1000.0);
}

void PopLastCharacter(std::string* text) {
  while (!text->empty()) {
    const unsigned char c = static_cast<unsigned char>(text->back());
    text->pop_back();
    if ((c & 0xC0) != 0x80) break;  // the lead byte of a UTF-8 character, or ASCII
  }
}

}  // namespace

WorkFolders WorkFolders::From(const AppFolders& app) {
  WorkFolders f;
  f.program = app.program;
  f.base = app.base;
  f.temp = platform::JoinPath(app.base, "Temp");
  f.work = platform::JoinPath(f.temp, "AudioToolTmp");
  f.book = platform::JoinPath(app.program, "TempBook");
  f.blank = platform::JoinPath(app.program, "blank.wav");
  return f;
}

TJiaojuForm::TJiaojuForm(const AppFolders& folders, std::string argument)
    : Form(kMainClass, kWidth, kHeight),
      folders_(WorkFolders::From(folders)),
      argument_(std::move(argument)),
      record_file_(platform::JoinPath(folders_.work, "tempRecwav.wav")) {
  BuildControls();
}

TJiaojuForm::~TJiaojuForm() {
  // Controls are child windows of this one: release them while their parent still exists.
  tabs_.clear();
  if (hwnd_) platform::DestroyWindow(hwnd_);
}

platform::Font TJiaojuForm::TitleFont() const { return platform::Font(12); }

platform::ui::Control* TJiaojuForm::Find(const std::string& name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

void TJiaojuForm::Enable(const std::string& name, bool enabled) {
  if (auto* c = Find(name)) c->SetEnabled(enabled);
}

void TJiaojuForm::Show(const std::string& name, bool shown) {
  if (auto* c = Find(name)) c->SetVisible(shown);
}

void TJiaojuForm::BuildControls() {
  auto* top = Put<Label>("imgTop", {0, 0, kWidth, kTopBand});
  top->SetText(std::string("  ") + kAppTitle);
  top->SetAttribute("bkcolor", "#FF457E9F");
  top->SetAttribute("textcolor", "#FFFFFFFF");
  struct Chrome {
    const char* name;
    const char* text;
    int left;
  };
  for (const Chrome& c : {Chrome{"imgBtnHelp", "?", 640}, Chrome{"imgBtnMin", "_", 680},
                          Chrome{"imgBtnMax", "□", 715}, Chrome{"imgBtnRestore", "◱", 715},
                          Chrome{"imgBtnClose", "×", 750}}) {
    auto* b = Put<Button>(c.name, {c.left, 10, c.left + 30, 36});
    b->SetText(c.text);
    b->SetAttribute("textcolor", "#FFFFFFFF");
  }
  Show("imgBtnRestore", false);
  Put<Button>("imgBtnRetrunMainFrm", {0, 0, 1, 1})->SetVisible(false);

  struct Tool {
    const char* name;
    const char* text;
    int left, width;
  };
  const Tool tools[] = {{"RzBtn_OpenAudioFile", "打开声音", 10, 80},
                        {"RzBtn_NewAudioFile", "新建声音", 95, 80},
                        {"RzBtn_Record", "自己录音", 200, 80},
                        {"RzBtn_StopRecord", "停止录音", 200, 80},
                        {"RzBtn_Play", "播放声音", 285, 80},
                        {"RzBtn_Pause", "暂停播放", 285, 80},
                        {"RzBtn_Stop", "停止", 370, 60},
                        {"RzBtn_ZoomIn", "放大波形", 600, 90},
                        {"RzBtn_ZoomOut", "缩小波形", 695, 90}};
  for (const Tool& t : tools) {
    auto* b = Put<Button>(t.name, {t.left, 78, t.left + t.width, 106});
    b->SetText(t.text);
    b->SetAttribute("bkcolor", "#FFE4ECF2");
  }
  Show("RzBtn_StopRecord", false);

  file_list_ = Put<platform::ui::List>("RzListBoxSoundFile", {10, 116, 190, 540});
  file_list_->SetAttribute("bkcolor", "#FFF4F7FA");
  pages_ = Put<platform::ui::PageControl>("AdvPageControl", kPagesRect);

  struct EditLabel {
    const char* name;
    const char* text;
    int left;
  };
  for (const EditLabel& l :
       {EditLabel{"lblCopy", "复制", 200}, EditLabel{"lblCut", "剪切", 250},
        EditLabel{"lblPaste", "粘贴", 300}, EditLabel{"lblDelete", "删除", 350},
        EditLabel{"lblredo", "撤销", 400}, EditLabel{"lblInsertSilence", "插入静音", 450},
        EditLabel{"lblChangeSpeed", "调整语速", 530}}) {
    Put<Button>(l.name, {l.left, 548, l.left + (l.left >= 450 ? 75 : 45), 570})->SetText(l.text);
  }
  Put<Label>("imgBottom", {0, 575, kWidth, kHeight})->SetAttribute("bkcolor", "#FFDDE6EE");
  auto* web = Put<Button>("lbl_Voxmora", {10, 578, 260, 598});
  web->SetText(kWebAddress);
  Put<Button>("RzBtn_Save", {600, 576, 700, 598})->SetText("保存到课本");
  Put<Button>("RzBtn_Save2", {700, 576, 720, 598})->SetText("▾");
  auto* panel = Put<platform::ui::VerticalLayout>("PnlSave", {600, 546, 720, 576});
  panel->SetAttribute("bkcolor", "#FFFFFFFF");
  auto* save_pc = Put<Button>("ImgBtnSavePc", {0, 0, 120, 30}, panel);
  save_pc->SetText("保存到电脑");
  panel->SetVisible(false);

  auto* dummy = Put<platform::ui::Edit>("EdtDummy", {0, 0, 1, 1});
  dummy->SetVisible(false);
  title_holder_ = Put<Label>("lblTabSheetTitleHolder", {0, 0, 1, 1});
  title_holder_->SetVisible(false);

  auto on = [this](const std::string& name, std::function<void()> fn) {
    Find(name)->On("click", [fn](const platform::ui::Notification&) { fn(); });
  };
  on("lblCopy", [this] { CopyCommand(); });
  on("lblPaste", [this] { PasteCommand(); });
  on("lblCut", [this] { CutCommand(); });
  on("lblDelete", [this] { DeleteCommand(); });
  on("lblInsertSilence", [this] { InsertSilenceCommand(); });
  on("lblredo", [this] { UndoCommand(); });
  on("lblChangeSpeed", [this] { ChangeSpeedCommand(); });
  on("RzBtn_Record", [this] { RecordClick(); });
  on("RzBtn_StopRecord", [this] { StopRecordClick(); });
  on("RzBtn_Play", [this] { PlayClick(); });
  on("RzBtn_Pause", [this] { PauseClick(); });
  on("RzBtn_Stop", [this] { StopClick(); });
  on("RzBtn_NewAudioFile", [this] { NewSound(); });
  on("RzBtn_OpenAudioFile", [this] { OpenDialogClick(); });
  on("RzBtn_ZoomIn", [this] {
    if (auto* c = GetJiaoJuPlayer()) c->ZoomIn();
  });
  on("RzBtn_ZoomOut", [this] {
    if (auto* c = GetJiaoJuPlayer()) c->ZoomOut();
  });
  on("imgBtnHelp", [this] { ShowHelp(kHelpTopic, hwnd_); });
  on("imgBtnMin", [this] { platform::ShowWindow(hwnd_, platform::SW_MINIMIZE); });
  on("imgBtnMax", [this] { Maximize(); });
  on("imgBtnRestore", [this] { Restore(); });
  on("imgBtnClose", [this] { CloseQuery(); });
  on("imgBtnRetrunMainFrm", [this] { CloseQuery(); });
  on("lbl_Voxmora", [this] {
    platform::ShellExecute("open", "iexplore.exe",
                           platform::ArgvToCommandLine({Find("lbl_Voxmora")->GetText()}), "",
                           false);
  });
  on("RzBtn_Save2", [this] { Show("PnlSave", true); });
  on("RzBtn_Save", [this] { ImgBtnSaveSdClick(); });
  on("ImgBtnSavePc", [this] { ImgBtnSaveClick(); });
  file_list_->On("itemdblclick", [this](const platform::ui::Notification& n) {
    const size_t index = static_cast<size_t>(n.wparam);
    if (index < open_files_.size()) {
      const std::string path = open_files_[index];
      OpenFiles({path}, false);
    }
  });
  pages_->OnChanging = [this] {
    StopTabActivity(pages_->GetActivePageIndex());
    return true;
  };
  pages_->OnChange = [this] { TabActivated(pages_->GetActivePageIndex()); };
  pages_->OnCloseQuery = [this](TabSheet* sheet) { return TabCloseQuery(sheet); };
}

bool TJiaojuForm::CreateAndShow() {
  for (const std::string& folder : {folders_.temp, folders_.work, folders_.book})
    platform::CreateDirectories(folder);
  if (!Create(nullptr, kAppTitle, platform::WS_POPUP, 0, 0, 0, kWidth, kHeight)) return false;
  platform::SetWindowText(hwnd_, kMainCaption);
  manager_.SetWindowAttribute("caption", "0,0,130," + std::to_string(kTopBand));
  CenterWindow();
  platform::DragAcceptFiles(hwnd_, true);
  Enable("RzBtn_Play", false);
  Enable("RzBtn_Stop", false);
  Enable("RzBtn_Save", false);
  Enable("RzBtn_Save2", false);
  Show("RzBtn_Pause", false);
  ShowWindow(true);
  OnShow();
  return true;
}

void TJiaojuForm::OnShow() {
  if (platform::waveOutGetNumDevs() == 0) {
    platform::MessageBox(hwnd_, kNoDeviceText, kMsgTitle, platform::MB_OK);
    sound_device_ = false;
  } else {
    sound_device_ = true;
  }
  tab_counter_ = 0;
  CloseAllTabs();
  open_files_.clear();
  while (file_list_->GetCount() > 0) file_list_->Remove(file_list_->GetItemAt(0));
  OpenSoundInTab(folders_.blank, kUntitled);
  SetFormTimer(kShowTimer, kShowDelayMs, [this] {
    KillFormTimer(kShowTimer);
    if (!argument_.empty() && platform::ToLowerAscii(argument_) != kShowMainArg)
      OpenExternalFile(argument_);
  });
}

std::string TJiaojuForm::TempSoundName(const std::string& folder, const std::string& ext) const {
  const std::string dir = folder == "tmp\\" ? folders_.work : folder;
  for (int n = 0;; ++n) {
    const std::string path = platform::JoinPath(dir, "tempSound" + std::to_string(n) + ext);
    if (!fs::exists(platform::NativeName(path))) return path;
  }
}

std::string TJiaojuForm::ShortTitle(const std::string& title) {
  const platform::Font font = TitleFont();
  if (platform::MeasureText(title, font) < kTitleWidthLimit) return title;
  std::string text = title;
  do {
    PopLastCharacter(&text);
  } while (!text.empty() && platform::MeasureText(text, font) >= kTitleWidthLimit);
  return text + "...";
}

bool TJiaojuForm::LoadIntoTab(TJiaoJuEdit& rec) {
  if (!rec.Player) return false;
  TSonaX2& control = *rec.Player;
  if (control.CurrentStatus() == sonax2::kStatusRecording) {
    control.StopRecord();
  } else if (control.CurrentStatus() == sonax2::kStatusPaused) {
    control.ResumePlay();
    control.StopRecord();
  }
  control.CloseFile();
  const std::string path = rec.SourceFile;
  rec.Ext = LowerExt(path);
  if ((rec.Ext != ".wav" && rec.Ext != ".mp3" && rec.Ext != ".tcr" && rec.Ext != ".tip") ||
      !platform::FileExists(platform::NativeName(path))) {
    ShowMsg(kUnsupportedText);
    return false;
  }
  std::error_code ec;
  auto remove = [&ec](const std::string& name) { fs::remove(platform::NativeName(name), ec); };
  // Runs the conversion dialog; on anything but OK the target goes (and an Abort ends the
  // rest of the same open action).
  auto convert = [&](const std::string& source, Conversion conversion, const std::string& target) {
    TConvertForm dialog;
    dialog.source = source;
    dialog.target = target;
    dialog.conversion = conversion;
    dialog.SetMessage("正在打开，请稍候...");
    const int result = dialog.Execute();
    if (result == kConvertAbort) stop_opening_ = true;
    if (result != kConvertOk) remove(target);
    return result;
  };
  // The opened file converted into a new working copy: its name, or empty (the failure shown).
  auto convert_into = [&](Conversion conversion, const char* failure) {
    const std::string target = TempSoundName("tmp\\", ".wav");
    const int result = convert(path, conversion, target);
    if (result == kConvertOk) return target;
    if (result == kConvertCancel) ShowMsg(failure);
    return std::string();
  };
  std::string load;
  if (rec.Ext == ".tcr" || rec.Ext == ".tip") {
    const std::string copy = platform::JoinPath(folders_.work, platform::BaseName(path));
    const bool same = fs::equivalent(platform::NativeName(path), platform::NativeName(copy), ec);
    // A copy onto itself would truncate the file it reads.
    bool ok = same || (fs::copy_file(platform::NativeName(path), platform::NativeName(copy),
                                     fs::copy_options::overwrite_existing, ec) &&
                       !ec);
    const std::string mp3 = TempSoundName("tmp\\", ".mp3");
    ok = ok && ScrambleTcrFile(copy, mp3);
    const std::string target = TempSoundName("tmp\\", ".wav");
    const int result = ok ? convert(mp3, Conversion::kMp3, target) : kConvertCancel;
    if (result == kConvertOk) {
      if (!same) remove(copy);
      remove(mp3);
      load = target;
    } else if (result == kConvertAbort) {
      return false;
    } else {
      remove(target);
      if (!same) remove(copy);
      remove(mp3);
      ShowMsg(kDamagedText);
      return false;
    }
  } else if (rec.Ext == ".mp3") {
    const int rate = ProbeMp3Rate(path);
    if (rate >= 1 && rate <= 8000 && AskMsg(kLowRateText) != kMsgOk) return false;
    load = convert_into(Conversion::kMp3, kNotMp3Text);
    if (load.empty()) return false;
  } else {
    // The header only (the file was found to be a regular one above).
    std::string header(44, '\0');
    std::ifstream in(platform::NativeName(path), std::ios::binary);
    const bool readable = in.read(&header[0], 44) &&
                          platform::EqualsIgnoreCase(header.substr(0, 4), "RIFF") &&
                          platform::EqualsIgnoreCase(header.substr(8, 4), "WAVE") &&
                          platform::EqualsIgnoreCase(header.substr(12, 4), "fmt ") &&
                          LittleEndian(header, 20, 2) == 1;
    if (!readable) {
      ShowMsg(kNotPcmText);
      return false;
    }
    const uint32_t channels = LittleEndian(header, 22, 2);
    const uint32_t rate = LittleEndian(header, 24, 4);
    const uint32_t bits = LittleEndian(header, 34, 2);
    if ((rate < 8000 || bits == 8) && AskMsg(kLowRateText) != kMsgOk) return false;
    if (rate == kWorkRate && bits == kWorkBits && channels == 1) {
      if (platform::EqualsIgnoreCase(path, folders_.blank)) {
        load = path;
      } else {
        const std::string copy = TempSoundName("tmp\\", ".wav");
        if (!fs::copy_file(platform::NativeName(path), platform::NativeName(copy), ec) || ec) {
          remove(copy);
          ShowMsg(kNotPcmText);
          return false;
        }
        load = copy;
      }
    } else {
      load = convert_into(Conversion::kWav, kNotPcmText);
      if (load.empty()) return false;
    }
  }
  if (control.OpenFile(load) == 0 && LengthMs(control) >= 30) {
    rec.WorkFile = load;
    return true;
  }
  ShowMsg(kCannotOpenText);
  return false;
}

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

void TJiaojuForm::StopActivity(TSonaX2* control) {
  if (!control) return;
  switch (control->CurrentStatus()) {
    case sonax2::kStatusPlaying:
      control->StopPlay();
      break;
    case sonax2::kStatusRecording:
      control->StopRecord();
      break;
    case sonax2::kStatusPaused:
      if (control->ResumePlay() == 0) {
        control->StopPlay();
      } else {
        control->StopRecord();  // a paused recording
      }
      break;
    default:
      break;
  }
}

void TJiaojuForm::PlaceControls() {
  RECT sheet = kPagesRect;
  sheet.top += platform::ui::PageControl::kHeaderHeight;
  TabSheet* active = pages_->GetActivePage();
  for (auto& rec : tabs_) {
    if (!rec->Player) continue;
    rec->Player->SetBounds(sheet);
    platform::ShowWindow(rec->Player->Handle(),
                         rec->Sheet == active ? platform::SW_SHOWNA : platform::SW_HIDE);
  }
}

bool TJiaojuForm::OpenSoundInTab(const std::string& path, const std::string& title) {
  if (!platform::FileExists(platform::NativeName(path))) return false;
  bool result = false;
  TJiaoJuEdit* reusable = tabs_.size() == 1 ? tabs_[0].get() : nullptr;
  auto same_source = [&](const std::unique_ptr<TJiaoJuEdit>& rec) {
    return rec->SourceFile == Trim(path);
  };
  auto existing = std::find_if(tabs_.begin(), tabs_.end(), same_source);
  if (reusable && platform::EqualsIgnoreCase(reusable->SourceFile, folders_.blank) &&
      reusable->Modified == 0) {
    TJiaoJuEdit& rec = *reusable;
    StopActivity(rec.Player.get());
    rec.Player->CloseFile();
    rec.SourceFile = path;
    TabSheet* first = pages_->GetPage(0);
    rec.TabId = first->GetSheetTag();
    first->SetCaption(ShortTitle(title));
    result = LoadIntoTab(rec);
    if (!result) {
      rec.SourceFile = rec.WorkFile = folders_.blank;
      rec.Player->OpenFile(folders_.blank);
      first->SetCaption(kUntitled);
    }
  } else if (existing != tabs_.end()) {
    StopTabActivity(pages_->GetActivePageIndex());
    const int index = pages_->IndexOf((*existing)->Sheet);
    pages_->SetActivePageIndex(index, false);
    result = true;
  } else if (static_cast<int>(tabs_.size()) >= kMaxTabs) {
    ShowMsg(kLimitText);
  } else {
    TabSheet* sheet =
        pages_->AddSheet("AdvTabSheet" + std::to_string(++sheet_names_), ShortTitle(title));
    sheet->SetColor(platform::ArgbFromColorRef(platform::RGB(69, 126, 159)));
    sheet->SetSheetTag(++tab_counter_);
    StopTabActivity(pages_->GetActivePageIndex());
    auto rec = std::make_unique<TJiaoJuEdit>();
    rec->TabId = sheet->GetSheetTag();
    rec->Sheet = sheet;
    RECT bounds = kPagesRect;
    bounds.top += platform::ui::PageControl::kHeaderHeight;
    std::string error;
    rec->Player = TSonaX2::Create(hwnd_, bounds, &error);
    if (rec->Player) {
      rec->Player->OnEndPlay = [this] { OnEndPlay(); };
      rec->Player->OnChangeSelPos = [this](int32_t, int32_t) {
        RefreshEditLabels();
        Show("PnlSave", false);
      };
      rec->SourceFile = path;
      result = LoadIntoTab(*rec);
    }
    if (result) {
      tabs_.push_back(std::move(rec));
      pages_->SetActivePageIndex(pages_->IndexOf(sheet), false);
    } else {
      rec.reset();
      pages_->RemoveSheet(sheet);
    }
  }
  PlaceControls();
  if (auto* c = GetJiaoJuPlayer()) platform::InvalidateRect(c->Handle(), nullptr, false);
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
  return result;
}

void TJiaojuForm::AddOpenFile(const std::string& path) {
  open_files_.push_back(path);
  file_list_->AddItem(platform::BaseName(path));
}

void TJiaojuForm::RemoveOpenFile(const std::string& path) {
  auto it = std::find(open_files_.begin(), open_files_.end(), path);
  if (it == open_files_.end()) return;
  file_list_->Remove(file_list_->GetItemAt(static_cast<int>(it - open_files_.begin())));
  open_files_.erase(it);
}

void TJiaojuForm::OpenFiles(const std::vector<std::string>& paths, bool mark_blank) {
  for (const std::string& path : paths) {
    if (!platform::FileExists(platform::NativeName(path))) continue;
    if (static_cast<int>(tabs_.size()) >= kMaxTabs) {
      ShowMsg(kLimitText);
      break;
    }
    platform::ProcessPendingMessages();
    std::string title = platform::BaseName(path);
    title = title.substr(0, title.size() >= 4 ? title.size() - 4 : 0);
    if (std::find(open_files_.begin(), open_files_.end(), path) != open_files_.end()) {
      OpenSoundInTab(path, title);
    } else if (OpenSoundInTab(path, title)) {
      AddOpenFile(path);
    }
    if (mark_blank && platform::EqualsIgnoreCase(path, folders_.blank)) {
      if (TJiaoJuEdit* rec = CurrentRecord()) rec->Modified = 1;
    }
    if (stop_opening_) {
      stop_opening_ = false;
      break;
    }
  }
}

void TJiaojuForm::OpenExternalFile(const std::string& path) {
  if (!platform::FileExists(platform::NativeName(path))) return;
  platform::ShowWindow(hwnd_, platform::SW_SHOW);
  platform::SetForegroundWindow(hwnd_);
  if (static_cast<int>(tabs_.size()) >= kMaxTabs) {
    ShowMsg(kLimitText);
    return;
  }
  OpenFiles({path}, false);
}

void TJiaojuForm::OpenDialogClick() {
  platform::OPENFILENAME ofn;
  ofn.hwndOwner = hwnd_;
  // Each description and pattern ends with a NUL; the literal's own NUL is the final one.
  static const char kFilter[] =
      "所有支持格式(*.wav, *.mp3, *.tcr, *.tip)\0*.mp3;*.wav;*.tcr;*.tip\0"
      "WAV声音文件(*.wav)\0*.wav\0MP3声音文件(*.mp3)\0*.mp3\0"
      "Kelm专用格式(*.tcr, *.tip)\0*.tcr;*.tip\0";
  ofn.lpstrFilter.assign(kFilter, sizeof kFilter);
  ofn.lpstrInitialDir = "/";  // the top of the file system, as "c:\\" is there
  ofn.nMaxFile = 64 * 1024;
  ofn.Flags = platform::OFN_ALLOWMULTISELECT | platform::OFN_EXPLORER | platform::OFN_FILEMUSTEXIST;
  if (!platform::GetOpenFileName(&ofn)) return;
  // "path\0" for one file; "folder\0name\0name\0\0" for several.
  std::vector<std::string> parts;
  for (size_t at = 0; at < ofn.lpstrFile.size();) {
    const size_t end = ofn.lpstrFile.find('\0', at);
    const std::string part = ofn.lpstrFile.substr(at, end == std::string::npos ? end : end - at);
    if (part.empty()) break;
    parts.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::vector<std::string> paths;
  if (parts.size() == 1) {
    paths = parts;
  } else {
    for (size_t i = 1; i < parts.size(); ++i)
      paths.push_back(platform::JoinPath(parts[0], parts[i]));
  }
  OpenFiles(paths);
}

void TJiaojuForm::NewSound() {
  const std::string copy = TempSoundName("tmp\\", ".wav");
  std::error_code ec;
  if (!fs::copy_file(platform::NativeName(folders_.blank), copy, fs::copy_options::none, ec))
    return;
  OpenSoundInTab(copy, kUntitled);
}

TJiaoJuEdit* TJiaojuForm::TabRecord(int page_index) {
  TabSheet* sheet = pages_->GetPage(page_index);
  if (!sheet) return nullptr;
  for (auto& rec : tabs_)
    if (rec->TabId == sheet->GetSheetTag() && rec->Sheet == sheet) return rec.get();
  return nullptr;
}

TSonaX2* TJiaojuForm::GetJiaoJuPlayer() {
  TJiaoJuEdit* rec = CurrentRecord();
  return rec ? rec->Player.get() : nullptr;
}

void TJiaojuForm::StopTabActivity(int page_index) {
  if (TJiaoJuEdit* rec = TabRecord(page_index)) StopActivity(rec->Player.get());
}

void TJiaojuForm::TabActivated(int page_index) {
  StopTabActivity(page_index);
  if (TJiaoJuEdit* rec = TabRecord(page_index)) {
    auto it = std::find(open_files_.begin(), open_files_.end(), rec->SourceFile);
    if (it != open_files_.end())
      file_list_->SelectItem(static_cast<int>(it - open_files_.begin()), false);
    platform::InvalidateRect(rec->Player->Handle(), nullptr, false);
  }
  PlaceControls();
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
}

bool TJiaojuForm::CloseTabById(int32_t id) {
  TabSheet* sheet = nullptr;
  for (int i = 0; i < pages_->GetPageCount(); ++i)
    if (pages_->GetPage(i)->GetSheetTag() == id) sheet = pages_->GetPage(i);
  auto it = std::find_if(tabs_.begin(), tabs_.end(),
                         [&](const auto& rec) { return rec->TabId == id && rec->Sheet == sheet; });
  if (!sheet || it == tabs_.end()) return false;
  TJiaoJuEdit& rec = **it;
  StopActivity(rec.Player.get());
  rec.Player->CloseFile();
  rec.Player->Uninitialize();
  std::error_code ec;
  for (const std::string& file : {rec.WorkFile, rec.SourceFile})
    if (InsideFolder(file, folders_.work)) fs::remove(platform::NativeName(file), ec);
  RemoveOpenFile(rec.SourceFile);
  if (pages_->GetPageCount() == 1) {
    // The last sheet stays, back on the blank sound.
    rec.Player->OpenFile(folders_.blank);
    rec.SourceFile = rec.WorkFile = folders_.blank;
    rec.Ext = ".wav";
    rec.TabId = 0;
    sheet->SetSheetTag(0);
    sheet->SetCaption(kUntitled);
    return false;
  }
  // A tab is not freed under its own end-of-play handler.
  platform::PumpMessagesUntil([this] { return end_play_guard_; }, 10000);
  tabs_.erase(
      std::find_if(tabs_.begin(), tabs_.end(), [&](const auto& r) { return r->Sheet == sheet; }));
  return true;
}

void TJiaojuForm::CloseAllTabs() {
  while (pages_->GetPageCount() > 0) {
    TabSheet* sheet = pages_->GetPage(pages_->GetPageCount() - 1);
    const bool removable = CloseTabById(sheet->GetSheetTag());
    if (!removable) {
      // The last one (or a sheet without a record): released as well, leaving no tab.
      auto it = std::find_if(tabs_.begin(), tabs_.end(),
                             [&](const auto& r) { return r->Sheet == sheet; });
      if (it != tabs_.end()) tabs_.erase(it);
    }
    pages_->RemoveSheet(sheet);
  }
}

bool TJiaojuForm::TabCloseQuery(TabSheet* sheet) {
  TJiaoJuEdit* rec = nullptr;
  for (auto& r : tabs_)
    if (r->Sheet == sheet) rec = r.get();
  if (rec && rec->Modified > 0) {
    if (AskMsg(kModifiedText) != kMsgOk) return false;
    --rec->Modified;
  }
  const int32_t id = sheet->GetSheetTag();
  const bool removable = CloseTabById(id);
  if (speech_edit_.CanUndo() && speech_edit_.UndoTab == id) speech_edit_.DiscardUndo();
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
  return removable;
}

void TJiaojuForm::RefreshTransport(TSonaX2* control) {
  if (!control) {
    for (const char* name :
         {"RzBtn_Record", "RzBtn_Play", "RzBtn_Stop", "RzBtn_Save", "RzBtn_Save2"})
      Enable(name, false);
    Show("RzBtn_Pause", false);
    return;
  }
  struct Row {
    bool record, stop_record, stop, play, pause;
  };
  static const Row kRows[] = {
      {true, false, false, true, false},   // -1
      {false, true, false, false, false},  // 0 recording
      {false, false, true, false, true},   // 1 playing
      {false, false, true, true, false},   // 2 paused
      {true, false, false, true, false},   // 3 stopped
  };
  const int status = std::clamp(control->CurrentStatus(), -1, 3);
  const Row& row = kRows[status + 1];
  Enable("RzBtn_Record", row.record);
  Enable("RzBtn_StopRecord", row.stop_record);
  Show("RzBtn_StopRecord", row.stop_record);
  Show("RzBtn_Record", !row.stop_record);
  Enable("RzBtn_Stop", row.stop);
  Enable("RzBtn_Play", row.play);
  Show("RzBtn_Play", row.play);
  Enable("RzBtn_Pause", row.pause);
  Show("RzBtn_Pause", row.pause);
  const bool long_enough = LengthMs(*control) > 100;
  Enable("RzBtn_Save", long_enough);
  Enable("RzBtn_Save2", long_enough);
  if (!long_enough) Enable("RzBtn_Play", false);
  if (!sound_device_) {
    Enable("RzBtn_Play", false);
    Enable("RzBtn_Stop", false);
    Enable("RzBtn_Record", false);
    Show("RzBtn_Pause", false);
  }
}

void TJiaojuForm::RefreshEditLabels() {
  TSonaX2* c = GetJiaoJuPlayer();
  const bool ready = c && c->CurrentStatus() == sonax2::kStatusStopped;
  const bool selection = ready && c->GetSelStart() < c->GetSelEnd();
  Enable("lblInsertSilence", ready);
  Enable("lblChangeSpeed", ready && LengthMs(*c) > 100);
  Enable("lblPaste", ready && !speech_edit_.GetBuffer().empty());
  Enable("lblredo", ready && speech_edit_.CanUndo());
  Enable("lblDelete", selection);
  Enable("lblCopy", selection);
  Enable("lblCut", selection);
}

bool TJiaojuForm::LabelEnabled(const std::string& name) const {
  const platform::ui::Control* label = Find(name);
  return label && label->IsEnabled();
}

void TJiaojuForm::Edited(TJiaoJuEdit& rec, int32_t answer, bool refresh) {
  if (answer == 0) ++rec.Modified;
  if (!refresh) return;
  platform::InvalidateRect(rec.Player->Handle(), nullptr, false);
  RefreshEditLabels();
  RefreshTransport(rec.Player.get());
}

void TJiaojuForm::ChangeSpeedCommand() {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec || !rec->Player) return;
  TSonaX2& control = *rec->Player;
  float factor = 1;
  {
    TAdjustSpeedForm dialog;
    if (dialog.Execute(&factor) != platform::IDOK) return;
  }
  if (SpeedUnchanged(factor)) return;
  platform::ProcessPendingMessages();
  const std::string source = TempSoundName("tmp\\", ".wav");
  CreateEmptyFile(platform::Utf8ToUtf16(source));
  speech_edit_.SaveDataToFile(control, source);
  const std::string target = TempSoundName("tmp\\", ".wav");
  int code = platform::IDCANCEL;
  int exit_code = -1;
  {
    TFormAdjustSpeedInProgress progress(
        static_cast<int>(std::max<int64_t>(1, FileSizeOf(source) / 100000)));
    progress.tick_limit = speed_tick_limit;
    TAdjustSpeedThread worker(platform::JoinPath(folders_.program, kSpeedTool), source, target,
                              control.RecSamplesPerSec(), control.SampleWidth(), factor,
                              progress.event());
    worker.Start();
    code = progress.Execute();
    // At the time limit this ends the tool; the worker keeps the event alive while it runs.
    worker.Finish();
    exit_code = worker.exit_code();
  }
  // Only a whole run pastes: an ended, failed or silent tool leaves the sound as it was.
  if (code == platform::IDOK && exit_code == 0 && FileSizeOf(target) >= 44) {
    if (control.GetSelEnd() - control.GetSelStart() <= 0)
      control.SetSelection(0, static_cast<int32_t>(LengthMs(control)));
    Edited(*rec, speech_edit_.PasteDataFromFile(control, target, true), false);
  }
  RefreshEditLabels();
  RefreshTransport(&control);
}

void TJiaojuForm::CopyCommand() {
  if (TJiaoJuEdit* rec = CurrentRecord()) speech_edit_.CopyData(*rec->Player);
  RefreshEditLabels();
}

void TJiaojuForm::RunEdit(const std::function<int32_t(TSpeechEdit&, TSonaX2&)>& edit) {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec) return;
  speech_edit_.SetCurrentTab(rec->TabId);
  Edited(*rec, edit(speech_edit_, *rec->Player));
}

void TJiaojuForm::PasteCommand() {
  RunEdit([](TSpeechEdit& e, TSonaX2& c) { return e.PasteData(c); });
}

void TJiaojuForm::CutCommand() {
  RunEdit([](TSpeechEdit& e, TSonaX2& c) { return e.CutData(c); });
}

void TJiaojuForm::DeleteCommand() {
  RunEdit([](TSpeechEdit& e, TSonaX2& c) { return e.DeleteData(c); });
}

void TJiaojuForm::InsertSilenceCommand() {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec) return;
  TInsSilence dialog(&silence_text_);
  int seconds = 0;
  if (dialog.Execute(&seconds) == platform::IDOK) {
    RunEdit([seconds](TSpeechEdit& e, TSonaX2& c) { return e.InsertSilence(c, seconds * 1000); });
  } else {
    RefreshEditLabels();
    RefreshTransport(rec->Player.get());
  }
}

void TJiaojuForm::UndoCommand() {
  if (!speech_edit_.CanUndo()) return;
  // The step's own tab first, with the stop and refresh of any tab change.
  for (int i = 0; i < pages_->GetPageCount(); ++i) {
    TJiaoJuEdit* rec = TabRecord(i);
    if (!rec || rec->TabId != speech_edit_.UndoTab) continue;
    if (pages_->GetActivePageIndex() != i) pages_->SetActivePageIndex(i);
    if (pages_->GetActivePageIndex() != i) return;
    speech_edit_.redo(*rec->Player);
    rec->Modified = std::max(0, rec->Modified - 1);
    Edited(*rec, -1);
    return;
  }
}

void TJiaojuForm::RecordClick() {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec || rec->Player->CurrentStatus() != sonax2::kStatusStopped) return;
  if (rec->Player->HasSound()) {
    // The recording is made in the dialog and pasted at the edit position.
    {
      TReco dialog(folders_.blank, record_file_);
      dialog.Execute();
    }
    if (platform::FileExists(record_file_)) {
      speech_edit_.SetCurrentTab(rec->TabId);
      Edited(*rec, speech_edit_.PasteDataFromFile(*rec->Player, record_file_, true), false);
    }
  } else if (rec->Player->StartRecord() == 0) {
    ++rec->Modified;
  }
  RefreshEditLabels();
  RefreshTransport(rec->Player.get());
}

void TJiaojuForm::StopRecordClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  c->StopRecord();
  platform::InvalidateRect(c->Handle(), nullptr, false);
  RefreshEditLabels();
  RefreshTransport(c);
}

void TJiaojuForm::PlayClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  Enable("RzBtn_Play", false);
  Enable("RzBtn_Record", false);
  Enable("RzBtn_StopRecord", false);
  if (c->CurrentStatus() == sonax2::kStatusPaused) {
    c->ResumePlay();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c->Play();
  }
  Enable("RzBtn_Play", true);
  RefreshEditLabels();
  RefreshTransport(c);
}

void TJiaojuForm::PauseClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  Enable("RzBtn_Pause", false);
  if (c->CurrentStatus() == sonax2::kStatusPlaying) c->PausePlay();
  RefreshEditLabels();
  RefreshTransport(c);
}

void TJiaojuForm::StopClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  if (c->CurrentStatus() == sonax2::kStatusPlaying) {
    c->StopPlay();
  } else if (c->CurrentStatus() == sonax2::kStatusPaused) {
    c->ResumePlay();
    c->StopPlay();
  }
  // The buttons follow the stop too, or pause would stay up without anything playing.
  RefreshEditLabels();
  RefreshTransport(c);
}

void TJiaojuForm::OnEndPlay() {
  end_play_guard_ = false;
  for (const char* name : {"RzBtn_Play", "RzBtn_Pause", "RzBtn_Stop"}) Enable(name, false);
  if (CurrentRecord()) {
    Show("RzBtn_StopRecord", false);
    Show("RzBtn_Record", true);
  }
  for (const char* name : {"RzBtn_Play", "RzBtn_Pause", "RzBtn_Stop"}) Enable(name, true);
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
  end_play_guard_ = true;
}

void TJiaojuForm::SelectAll() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  c->SetSelection(0, static_cast<int32_t>(LengthMs(*c)) + 5000);
  RefreshEditLabels();
}

bool TJiaojuForm::OnKey(platform::WPARAM key) {
  if (!CurrentRecord()) return false;
  if (key == platform::VK_F1) {
    ShowHelp(kHelpTopic, hwnd_);
    return true;
  }
  const bool ctrl_only = platform::GetKeyState(static_cast<int>(platform::VK_CONTROL)) < 0 &&
                         platform::GetKeyState(static_cast<int>(platform::VK_SHIFT)) >= 0 &&
                         platform::GetKeyState(static_cast<int>(platform::VK_MENU)) >= 0;
  if (ctrl_only && key == 'A') {
    SelectAll();
    return true;
  }
  struct Shortcut {
    platform::WPARAM key;
    bool ctrl;
    const char* label;
    void (TJiaojuForm::*command)();
  };
  static const Shortcut kShortcuts[] = {
      {'C', true, "lblCopy", &TJiaojuForm::CopyCommand},
      {'V', true, "lblPaste", &TJiaojuForm::PasteCommand},
      {'X', true, "lblCut", &TJiaojuForm::CutCommand},
      {'Z', true, "lblredo", &TJiaojuForm::UndoCommand},
      {platform::VK_DELETE, false, "lblDelete", &TJiaojuForm::DeleteCommand},
  };
  for (const Shortcut& s : kShortcuts) {
    if (key != s.key || (s.ctrl && !ctrl_only)) continue;
    if (LabelEnabled(s.label)) (this->*s.command)();
    return true;
  }
  return false;
}

void TJiaojuForm::Maximize() {
  platform::ShowWindow(hwnd_, platform::SW_MAXIMIZE);
  Show("imgBtnMax", false);
  Show("imgBtnRestore", true);
}

void TJiaojuForm::Restore() {
  platform::ShowWindow(hwnd_, platform::SW_RESTORE);
  Show("imgBtnMax", true);
  Show("imgBtnRestore", false);
}

void TJiaojuForm::OnCopyData(const platform::COPYDATASTRUCT* data) {
  if (!data || data->dwData > kMaxCopyDataTag) return;
  if (data->cbData == 0 || data->cbData > kMaxCopyDataBytes || !data->lpData) return;
  std::string bytes(static_cast<const char*>(data->lpData), data->cbData);
  bytes = bytes.substr(0, bytes.find('\0'));
  OpenExternalFile(platform::AnsiToUtf8(bytes));
  platform::ShowWindow(hwnd_, platform::SW_SHOW);
  platform::SetForegroundWindow(hwnd_);
}

void TJiaojuForm::OnDropFiles(platform::WPARAM drop) {
  std::vector<std::string> paths;
  const platform::UINT count = platform::DragQueryFileCount(drop);
  for (platform::UINT i = 0; i < count; ++i) paths.push_back(platform::DragQueryFile(drop, i));
  platform::DragFinish(drop);
  OpenFiles(paths, false);
}

bool TJiaojuForm::CloseQuery() {
  if (AskMsg(kExitText) != kMsgOk) return false;
  if (TSonaX2* c = GetJiaoJuPlayer()) c->CloseFile();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FinishClose();
  return true;
}

void TJiaojuForm::EmptyWorkFolder() {
  std::error_code ec;
  // remove_all takes a link itself, never what it points to.
  for (fs::directory_iterator it(platform::NativeName(folders_.work), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void TJiaojuForm::FinishClose() {
  if (closing_ || !hwnd_) return;
  closing_ = true;
  CloseAllTabs();
  EmptyWorkFolder();
  platform::DragAcceptFiles(hwnd_, false);
  platform::DestroyWindow(hwnd_);
}

void TJiaojuForm::OnFinalMessage(platform::HWND) {
  hwnd_ = nullptr;
  if (quit_on_close) platform::PostQuitMessage(0);
}

platform::LRESULT TJiaojuForm::HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                             platform::LPARAM lparam) {
  switch (message) {
    case platform::WM_COPYDATA:
      OnCopyData(reinterpret_cast<const platform::COPYDATASTRUCT*>(lparam));
      return 1;
    case platform::WM_DROPFILES:
      OnDropFiles(wparam);
      return 0;
    case WM_USER_SHOWMAIN:
      ++showmain_messages_;  // the sender brings the window up itself
      return 0;
    case platform::WM_CLOSE:
      if (!closing_) CloseQuery();
      return 0;
    case WM_WAVESMITH_STOP:
      FinishClose();
      return 0;
    case platform::WM_KEYDOWN:
      if (OnKey(wparam)) return 0;
      break;
    case platform::WM_LBUTTONDBLCLK:
      if (platform::GET_Y_LPARAM(lparam) < kTopBand) {
        if (platform::IsZoomed(hwnd_)) {
          Restore();
        } else {
          Maximize();
        }
        return 0;
      }
      break;
    case platform::WM_MOUSEMOVE:
      if (auto* panel = Find("PnlSave")) {
        const RECT r = panel->GetPos();
        const RECT menu = Find("RzBtn_Save2")->GetPos();
        const int x = platform::GET_X_LPARAM(lparam), y = platform::GET_Y_LPARAM(lparam);
        if (panel->IsVisible() && !r.Contains(x, y) && !menu.Contains(x, y))
          panel->SetVisible(false);
      }
      break;
    case platform::WM_MOUSEWHEEL:
      if (TSonaX2* c = GetJiaoJuPlayer()) {
        platform::POINT pt;
        platform::GetCursorPos(&pt);
        RECT r;
        platform::GetWindowRect(c->Handle(), &r);
        if (pt.x > 517 && pt.x < 517 + r.width() && pt.y > 400 && pt.y < 400 + r.height()) {
          if (static_cast<int16_t>(platform::HIWORD(wparam)) > 0) {
            c->ZoomIn();
          } else {
            c->ZoomOut();
          }
        }
      }
      return 0;
    case platform::WM_SIZE: {
      const platform::LRESULT r = Form::HandleMessage(message, wparam, lparam);
      RECT client;
      platform::GetClientRect(hwnd_, &client);
      platform::SetWindowRgn(hwnd_, {0, 0, client.width() + 1, client.height() + 1}, 11, 11, true);
      PlaceControls();
      return r;
    }
    default:
      break;
  }
  return Form::HandleMessage(message, wparam, lparam);
}

}  // namespace wavesmith
