// Opening sounds: the open dialog, dropped and sent files, and the working copy each tab
// plays (converted, unscrambled or copied).
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Convert.h"
#include "JiaojuForm.h"
#include "JiaojuFormInternal.h"
#include "platform/audio_codec.h"
#include "platform/file_dialog.h"
#include "platform/file_write.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace wavesmith {

namespace fs = std::filesystem;
using detail::kLimitText;
using detail::LengthMs;
using detail::LowerExt;

namespace {

constexpr char kCannotOpenText[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的PCM格式\n或该音频文件为空"
    "！";
constexpr char kUnsupportedText[] = "打开的文件不被支持或文件不存在。";
constexpr char kDamagedText[] = "打开的文件已损坏。";
constexpr char kLowRateText[] =
    "打开的声音文件采样率过低，在使用识别\n标签点读时可能失真。是否继续？";
constexpr char kNotMp3Text[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的MP3格式。";
constexpr char kNotPcmText[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的PCM格式。";

// Builds the number from its lowest byte up. The bytes 40 1F 00 00 give 0x1F40, which is 8000. The
// cast through unsigned char keeps bytes of 0x80 and above from being sign-extended. The caller
// must see to it that at + width lies within bytes and that width is at most 4.
uint32_t LittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

}  // namespace

// The folder "tmp\\" is a marker that stands for folders_.work; other folders are used as given.
// Numbers are tried from 0 until a name is free, so with tempSound0.wav and tempSound1.wav present
// the answer is tempSound2.wav. Nothing is created here: until the caller makes the file, a second
// call returns the same name.
std::string TJiaojuForm::TempSoundName(const std::string& folder, const std::string& ext) const {
  const std::string dir = folder == "tmp\\" ? folders_.work : folder;
  for (int n = 0;; ++n) {
    const std::string path = platform::JoinPath(dir, "tempSound" + std::to_string(n) + ext);
    if (!fs::exists(platform::NativeName(path))) return path;
  }
}

// Expects rec.SourceFile to be set, and sets rec.WorkFile once the player has the sound open. The
// player's old file is closed before the new one is checked, so after a failure the caller has to
// give the tab another sound or drop it, as OpenSoundInTab does.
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
  // Removal errors go into ec and are not looked at, so a failed cleanup neither throws nor
  // changes the outcome of the load.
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
    // OpenFiles reads this flag after the file and leaves the rest of its list unopened.
    if (result == kConvertAbort) stop_opening_ = true;
    if (result != kConvertOk) remove(target);
    return result;
  };
  // The opened file converted into a new working copy: its name, or empty (the failure shown).
  auto convert_into = [&](Conversion conversion, const char* failure) {
    const std::string target = TempSoundName("tmp\\", ".wav");
    const int result = convert(path, conversion, target);
    // The file is left in place for the player on success. Cancel shows the failure text, while an
    // abort returns the empty name without a message, since the user asked for it.
    if (result == kConvertOk) return target;
    if (result == kConvertCancel) ShowMsg(failure);
    return std::string();
  };
  std::string load;
  if (rec.Ext == ".tcr" || rec.Ext == ".tip") {
    const std::string copy = platform::JoinPath(folders_.work, platform::BaseName(path));
    // Also false when no file of that name is in the work folder yet; the copy is then made.
    const bool same = fs::equivalent(platform::NativeName(path), platform::NativeName(copy), ec);
    // A copy onto itself would truncate the file it reads. The copy replaces an older file of
    // that name; a link or FIFO standing there is refused and left, and is not ours to delete.
    bool copied = false;
    if (!same) {
      std::string bytes;
      copied = platform::ReadRegularFile(platform::NativeName(path), platform::kMaxSoundFileBytes,
                                         &bytes) &&
               platform::ReplaceFile(platform::NativeName(copy), bytes);
    }
    // ScrambleTcrFile runs only when the source is in the work folder, whether it was already
    // there or has just been copied.
    bool ok = same || copied;
    const std::string mp3 = TempSoundName("tmp\\", ".mp3");
    ok = ok && ScrambleTcrFile(copy, mp3);
    const std::string target = TempSoundName("tmp\\", ".wav");
    // A failed copy or unscrambling is treated as a cancelled conversion, so it shares the cleanup
    // and the damaged-file message below.
    const int result = ok ? convert(mp3, Conversion::kMp3, target) : kConvertCancel;
    if (result == kConvertOk) {
      // With same true, copy is the very file the user opened, and deleting it would lose their
      // sound. Just a copy made here goes.
      if (copied) remove(copy);
      remove(mp3);
      load = target;
    } else if (result == kConvertAbort) {
      return false;
    } else {
      remove(target);
      if (copied) remove(copy);
      remove(mp3);
      ShowMsg(kDamagedText);
      return false;
    }
  } else if (rec.Ext == ".mp3") {
    // A rate of exactly 8000 asks here, while the WAV branch asks below 8000 or at 8 bits. A rate
    // of 0 or less asks nothing and leaves the verdict to the conversion.
    const int rate = ProbeMp3Rate(path);
    if (rate >= 1 && rate <= 8000 && AskMsg(kLowRateText) != kMsgOk) return false;
    load = convert_into(Conversion::kMp3, kNotMp3Text);
    if (load.empty()) return false;
  } else {
    // The header only (the file was found to be a regular one above).
    std::string header(44, '\0');
    std::ifstream in(platform::NativeName(path), std::ios::binary);
    // A file shorter than 44 bytes fails the read, so the offsets used below lie within bytes that
    // were really read. The format tag at offset 20 must be 1, which is plain PCM.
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
    // A sound already in the working format needs no conversion, just a private copy, so the
    // user's file is not the one the player works on. The blank sound is the exception and is
    // opened in place, leaving WorkFile equal to folders_.blank.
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
  // OpenFile answers 0 for success. Sounds shorter than 30 ms count as empty: 29 ms is refused, 30
  // ms is accepted. WorkFile is set at no other point in this method, so a failed load leaves its
  // old value.
  if (control.OpenFile(load) == 0 && LengthMs(control) >= 30) {
    rec.WorkFile = load;
    return true;
  }
  ShowMsg(kCannotOpenText);
  return false;
}

// Missing files are skipped without a word. The tab limit is tested before each file, even one
// that is already open, and reaching it ends the whole list with one message.
void TJiaojuForm::OpenFiles(const std::vector<std::string>& paths, bool mark_blank) {
  for (const std::string& path : paths) {
    if (!platform::FileExists(platform::NativeName(path))) continue;
    if (static_cast<int>(tabs_.size()) >= kMaxTabs) {
      ShowMsg(kLimitText);
      break;
    }
    platform::ProcessPendingMessages();
    std::string title = platform::BaseName(path);
    // Cuts the four characters of an extension such as ".wav", so "lesson.mp3" becomes "lesson". A
    // name shorter than four characters gives an empty title instead of a wrapped-around length.
    title = title.substr(0, title.size() >= 4 ? title.size() - 4 : 0);
    // A path already in the list is still opened, which normally brings its tab forward, but it is
    // not listed a second time.
    if (std::find(open_files_.begin(), open_files_.end(), path) != open_files_.end()) {
      OpenSoundInTab(path, title);
    } else if (OpenSoundInTab(path, title)) {
      AddOpenFile(path);
    }
    // Marking the blank sound as modified keeps OpenSoundInTab from taking this tab for an unused
    // one and loading the next file over it.
    if (mark_blank && platform::EqualsIgnoreCase(path, folders_.blank)) {
      if (TJiaoJuEdit* rec = CurrentRecord()) rec->Modified = 1;
    }
    if (stop_opening_) {
      // Cleared here so that the abort ends this list and not the next one.
      stop_opening_ = false;
      break;
    }
  }
}

// The window is brought forward before the limit test, so that the limit message also appears over
// a visible window.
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
  // The length is passed because the filter has NULs inside it; assigning it as a plain C string
  // would stop after the first description.
  ofn.lpstrFilter.assign(kFilter, sizeof kFilter);
  ofn.lpstrInitialDir = "/";  // the top of the file system, as "c:\\" is there
  ofn.nMaxFile = 64 * 1024;
  ofn.Flags = platform::OFN_ALLOWMULTISELECT | platform::OFN_EXPLORER | platform::OFN_FILEMUSTEXIST;
  if (!platform::GetOpenFileName(&ofn)) return;
  // "path\0" for one file; "folder\0name\0name\0\0" for several.
  std::vector<std::string> parts;
  // Splits at the NULs and stops at an empty part or at the end of the text.
  // "/music\0a.wav\0b.mp3\0\0" gives three parts, and from them the two paths /music/a.wav and
  // /music/b.mp3.
  for (size_t at = 0; at < ofn.lpstrFile.size();) {
    const size_t end = ofn.lpstrFile.find('\0', at);
    const std::string part = ofn.lpstrFile.substr(at, end == std::string::npos ? end : end - at);
    if (part.empty()) break;
    parts.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::vector<std::string> paths;
  // A single part is already a full path. With no parts at all the loop below does not run and
  // nothing is opened.
  if (parts.size() == 1) {
    paths = parts;
  } else {
    for (size_t i = 1; i < parts.size(); ++i)
      paths.push_back(platform::JoinPath(parts[0], parts[i]));
  }
  OpenFiles(paths);
}

// Each new sound gets its own copy of the blank file, so several can be open without matching one
// another by path. The copy is not entered in the list of opened files, and CloseTabById deletes
// it because it lies in the work folder.
void TJiaojuForm::NewSound() {
  const std::string copy = TempSoundName("tmp\\", ".wav");
  std::error_code ec;
  if (!fs::copy_file(platform::NativeName(folders_.blank), copy, fs::copy_options::none, ec))
    return;
  OpenSoundInTab(copy, kUntitled);
}

}  // namespace wavesmith
