// TSnapviewForm: the controls, their states and handlers, saving, and the hub notices.
#include "SnapviewForm.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "PZmcCli/PZmcCli.h"
#include "platform/clock.h"
#include "platform/file_write.h"
#include "platform/image.h"
#include "platform/json_depth.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace snapview {

namespace ui = platform::ui;
using platform::RECT;

namespace {

constexpr platform::Argb kGrey = platform::MakeArgb(0xFF, 128, 128, 128);
constexpr platform::Argb kSilver = platform::MakeArgb(0xFF, 192, 192, 192);
constexpr platform::Argb k3DLight = platform::MakeArgb(0xFF, 227, 227, 227);
// The slashes at both ends matter: WritePicture joins this straight onto the program folder and
// then appends the file name.
constexpr char kPictureFolder[] = "/temp/imagecap/";
// Bounds the search for a free name in WritePicture, so a folder full of pictures from one second
// ends in a failure and not an endless loop.
constexpr int kMaxSameSecondNames = 1000;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 become where char is signed. The length never changes, and SplitString relies on
// that.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// For blank text the first loop moves begin up to end, so the second loop does nothing and the
// result is empty.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Glyph(const std::string& name) { return name + ".bmp"; }

}  // namespace

// Splits at each delimiter, ignoring its case, while the items keep their own. Blank text or an
// empty delimiter gives no items, but empty items are kept: "a||b" gives "a", "", "b" and "a|"
// gives "a", "".
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> items;
  if (Trim(text).empty() || delimiter.empty()) return items;
  std::string rest = text;
  const std::string lower_delimiter = Lower(delimiter);
  for (;;) {
    // The search runs on a lowered copy. Since lowering keeps the length, the position found there
    // is also valid in rest.
    const size_t at = Lower(rest).find(lower_delimiter);
    if (at == std::string::npos) break;
    items.push_back(rest.substr(0, at));
    rest.erase(0, at + delimiter.size());
  }
  // What follows the last delimiter, or the whole text when there was none, so text that isn't
  // blank yields at least one item.
  items.push_back(rest);
  return items;
}

// Reads only the first argument and takes its second "|" item as the mode: "x|runfromPZ" sets mode
// to "runfromPZ" and run_from_pz to true. Without a "|" the defaults stay. The mode is compared
// with its case, unlike the delimiter.
SnapviewCommandLine ReadSnapviewCommandLine(int argc, char** argv) {
  SnapviewCommandLine command_line;
  if (argc < 2) return command_line;
  const auto items = SplitString(argv[1], "|");
  if (items.size() >= 2) {
    command_line.has_mode = true;
    command_line.mode = items[1];
    command_line.run_from_pz = items[1] == "runfromPZ";
  }
  return command_line;
}

// Returns the first entry that starts with either size, so list order decides between the two and
// text after the size does no harm: "640*480", "1280*960", "1280*720" gives 1. Without a match the
// last entry is taken, and an empty list gives -1, which ChooseSize checks for.
int ChoosePreviewSize(const std::vector<std::string>& sizes) {
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i].rfind("1280*720", 0) == 0 || sizes[i].rfind("1280*960", 0) == 0)
      return static_cast<int>(i);
  return static_cast<int>(sizes.size()) - 1;
}

// Builds the controls and connects their clicks, with no window or camera yet; CreateForm brings
// those. The panels and exit buttons start at 0, 0 and get their real places in PlaceFrame, while
// the controls in the bar are placed relative to it.
TSnapviewForm::TSnapviewForm(SnapviewCommandLine command_line, std::string program_dir)
    : Form(kSnapviewFormClass, 1001, 649),
      command_line_(std::move(command_line)),
      program_dir_(std::move(program_dir)) {
  manager_.SetSkin(ui::SkinSource::FromFolder(program_dir_));
  manager_.AddFont(0, platform::Font(12, false, "Tahoma"), true);
  Root()->SetAttribute("bkcolor", "#FF808080");

  btnExistLeft = AddSpeedButton("btnExistLeft", RECT{0, 0, 33, 33}, nullptr);
  btnExistRight = AddSpeedButton("btnExistRight", RECT{0, 0, 33, 33}, nullptr);
  panel_Video = Add<ui::Container>("panel_Video", RECT{0, 0, kVideoWidth, kVideoHeight});
  panel_Video->SetAttribute("bkcolor", "#FFC0C0C0");
  paintBox_Video =
      Add<ui::PaintBox>("paintBox_Video", RECT{0, 0, kVideoWidth, kVideoHeight}, panel_Video);
  panel_Bottom = Add<ui::Container>("panel_Bottom", RECT{0, 0, kBottomWidth, kBottomHeight});
  combobox_Cams = Add<ui::ComboBox>("combobox_Cams", RECT{10, 7, 10 + 144, 7 + 23}, panel_Bottom);
  combobox_Cams->SetAttribute("bkcolor", "#FFE3E3E3");
  speedbutton_split1 = AddSpeedButton("speedbutton_split1", RECT{166, 8, 169, 30}, panel_Bottom);
  speedButton_Pause = AddSpeedButton("speedButton_Pause", RECT{180, 5, 270, 34}, panel_Bottom);
  speedButton_Cap = AddSpeedButton("speedButton_Cap", RECT{280, 5, 351, 34}, panel_Bottom);
  // This button starts at the same left edge, 280, as speedButton_ReCap, so only one of the two
  // can be visible.
  speedButton_Cap->SetVisible(false);
  speedButton_ReCap = AddSpeedButton("speedButton_ReCap", RECT{280, 5, 378, 34}, panel_Bottom);
  speedbutton_split2 = AddSpeedButton("speedbutton_split2", RECT{390, 8, 393, 30}, panel_Bottom);
  speedbutton_split2->SetVisible(false);
  speedButton_Save = AddSpeedButton("speedButton_Save", RECT{630, 5, 745, 34}, panel_Bottom);

  btnExistLeft->On("click", [this](const ui::Notification&) { btnExistLeftClick(); });
  btnExistRight->On("click", [this](const ui::Notification&) { btnExistRightClick(); });
  speedButton_Pause->On("click", [this](const ui::Notification&) { speedButton_PauseClick(); });
  speedButton_ReCap->On("click", [this](const ui::Notification&) { speedButton_ReCapClick(); });
  speedButton_Save->On("click", [this](const ui::Notification&) { speedButton_SaveClick(); });
  combobox_Cams->On("itemselect", [this](const ui::Notification&) { combobox_CamsSelect(); });
  (void)k3DLight;
}

// StopCapture accepts a missing video_image_, so this also holds for a form whose CreateForm
// failed or was never called.
TSnapviewForm::~TSnapviewForm() { StopCapture(); }

ui::Button* TSnapviewForm::AddSpeedButton(const std::string& name, const RECT& pos,
                                          ui::Container* parent) {
  return Add<ui::Button>(name, pos, parent);
}

void TSnapviewForm::SetGlyph(ui::Button* button, const std::string& glyph) {
  button->SetNormalImage(Glyph(glyph));
  button->Invalidate();
}

// The mode picks the picture: "showsnapview" with enabled true gives "Bitmap_check_enable", any
// other mode with false gives "Bitmap_save_disable".
std::string TSnapviewForm::SaveGlyph(bool enabled) const {
  const std::string kind = command_line_.mode == "showsnapview" ? "check" : "save";
  return "Bitmap_" + kind + (enabled ? "_enable" : "_disable");
}

// Returns false before InitFrame when the window can't be made, because the capture object needs a
// valid hwnd_. The caller must not use the form's window after that.
bool TSnapviewForm::CreateForm() {
  const RECT work = platform::GetWorkArea();
  if (!Create(nullptr, kSnapviewCaption, platform::WS_POPUP,
              platform::WS_EX_TOPMOST | platform::WS_EX_LAYERED | platform::WS_EX_TOOLWINDOW, 0, 0,
              work.width(), work.height()))
    return false;
  // Alpha 255 makes the layered window fully opaque.
  platform::SetLayeredWindowAttributes(hwnd_, 0, 255, platform::LWA_ALPHA);
  InitFrame();
  return true;
}

// The order counts: the capture object must exist before UpdataCamList asks it for devices, and
// the list must be filled before StartPreview reads the selected name. The window is shown only
// after the layout and pictures are set.
void TSnapviewForm::InitFrame() {
  video_image_ = std::make_unique<TVideoImage>(hwnd_);
  UpdataCamList();
  StartPreview();
  PlaceFrame();
  panel_Bottom->SetBkImage(Glyph("Bitmap_panel_bg"));
  SetGlyph(btnExistLeft, "Bitmap_exit");
  SetGlyph(btnExistRight, "Bitmap_exit");
  SetLive();
  SetGlyph(speedbutton_split1, "Bitmap_split");
  SetGlyph(speedbutton_split2, "Bitmap_split");
  RoundControl(panel_Bottom, 6, 6);
  ShowWindow(true);
  FormShow();
}

// The picture and its buttons in the middle of the work area, the window over all of it.
void TSnapviewForm::PlaceFrame() {
  // Also runs on WM_DISPLAYCHANGE, so all positions are worked out afresh from the current work
  // area.
  const RECT work = platform::GetWorkArea();
  const int work_width = work.width(), work_height = work.height();
  int video_width = kVideoWidth, video_height = kVideoHeight, save_left = 630;
  // Only a screen of exactly 800 x 600 gets the smaller picture. Save then moves left to 500, so
  // that its right edge at 615 stays within the 640 wide picture.
  if (platform::GetSystemMetrics(platform::SM_CXSCREEN) == 800 &&
      platform::GetSystemMetrics(platform::SM_CYSCREEN) == 600) {
    video_width = 640;
    video_height = 480;
    save_left = 500;
  }
  const int video_left = (work_width - video_width) / 2;
  // Picture, gap and bar are centred as one block, so the picture itself sits a little above the
  // middle.
  const int video_top = (work_height - (video_height + kBottomHeight + kBottomGap)) / 2;
  panel_Video->SetFloatPos(
      RECT{video_left, video_top, video_left + video_width, video_top + video_height});
  panel_Video->SetFixedWidth(video_width);
  panel_Video->SetFixedHeight(video_height);
  // The paint box keeps its 800 x 600 and is clipped by a smaller panel.
  const int bottom_top = video_top + video_height + kBottomGap;
  panel_Bottom->SetFloatPos(
      RECT{video_left, bottom_top, video_left + kBottomWidth, bottom_top + kBottomHeight});
  speedButton_Save->SetFloatPos(RECT{save_left, 5, save_left + 115, 34});
  const int exit_top = (work_height - kExitButtonSize) / 2;
  // btnExistRight goes to the left edge of the window and btnExistLeft to the right edge, both
  // centred vertically.
  btnExistRight->SetFloatPos(RECT{kExitButtonMargin, exit_top, kExitButtonMargin + kExitButtonSize,
                                  exit_top + kExitButtonSize});
  const int left_left = work_width - kExitButtonSize - kExitButtonMargin;
  btnExistLeft->SetFloatPos(
      RECT{left_left, exit_top, left_left + kExitButtonSize, exit_top + kExitButtonSize});
  platform::MoveWindow(hwnd_, 0, 0, work_width, work_height);
  manager_.NeedUpdate();
}

// Runs last in InitFrame; a start with "runfromPZ" offers no saving, so the button is hidden.
void TSnapviewForm::FormShow() {
  if (command_line_.run_from_pz) speedButton_Save->SetVisible(false);
}

void TSnapviewForm::RoundControl(ui::Control* control, int arc1, int arc2) {
  // Controls of the kit are not windows and have no region of their own: the corners are
  // kept as the control's attribute and the bar's picture is drawn with them.
  control->SetAttribute("roundcorner", std::to_string(arc1) + "," + std::to_string(arc2));
  control->Invalidate();
}

// Refills the list and keeps the selection by index, not by name.
void TSnapviewForm::UpdataCamList() {
  std::vector<std::string> devices;
  if (video_image_) video_image_->GetListOfDevices(&devices);
  // Must be read before Clear, which drops the items the index refers to.
  const int previous = combobox_Cams->GetCurSel();
  combobox_Cams->Clear();
  for (const auto& name : devices) combobox_Cams->AddItem(name);
  if (devices.empty()) {
    // The placeholder keeps the list from being empty, so StartPreview still has an item text to
    // read.
    combobox_Cams->AddItem("NoCamera");
    speedButton_Pause->SetEnabled(false);
    combobox_Cams->SelectItem(0, false);
  } else {
    // An index that no longer fits falls back to the first camera: with 2 selected and only two
    // devices left, item 0 is chosen.
    combobox_Cams->SelectItem(previous >= 0 && previous < combobox_Cams->GetCount() ? previous : 0,
                              false);
  }
}

// Called after VideoStart, for the camera just started. With no sizes reported the index is -1 and
// the resolution is left alone.
void TSnapviewForm::ChooseSize() {
  std::vector<std::string> sizes;
  video_image_->GetListOfSupportedVideoSizes(&sizes);
  const int index = ChoosePreviewSize(sizes);
  if (index >= 0) video_image_->SetResolutionByIndex(index);
}

void TSnapviewForm::StartPreview() {
  video_image_->SetDisplayCanvas(&paintBox_Video->GetCanvas());
  video_image_->VideoStart(combobox_Cams->GetItemText(combobox_Cams->GetCurSel()));
  ChooseSize();
}

void TSnapviewForm::combobox_CamsSelect() {
  platform::Canvas& canvas = paintBox_Video->GetCanvas();
  canvas.Lock();
  // Paints over the last frame of the previous camera, so it doesn't remain while the new one
  // starts or if it gives no picture.
  platform::FillRect(&canvas.bitmap(),
                     RECT{0, 0, canvas.bitmap().width(), canvas.bitmap().height()}, kSilver);
  canvas.Unlock();
  canvas.Changed();
  // The old capture is destroyed before the new one is built. Assignment alone would construct the
  // new object while the old one still existed.
  video_image_.reset();
  video_image_ = std::make_unique<TVideoImage>(hwnd_);
  // The new object knows nothing of the earlier canvas, so it has to be set again before the
  // start.
  video_image_->SetDisplayCanvas(&canvas);
  video_image_->VideoStart(combobox_Cams->GetItemText(combobox_Cams->GetCurSel()));
  ChooseSize();
}

// Sets the buttons for a running preview. The click handlers test the can_ flags and not the
// pictures, so both must change together, here and in SetFrozen.
void TSnapviewForm::SetLive() {
  SetGlyph(speedButton_Cap, "Bitmap_cut_disable");
  SetGlyph(speedButton_Save, SaveGlyph(false));
  SetGlyph(speedButton_ReCap, "Bitmap_recap_disable");
  SetGlyph(speedButton_Pause, "Bitmap_cap_enable");
  can_pause_ = true;
  can_cut_ = can_recap_ = can_save_ = false;
}

// The counterpart of SetLive for a held picture: pausing is off, while saving and going back to
// live are on.
void TSnapviewForm::SetFrozen() {
  SetGlyph(speedButton_Pause, "Bitmap_cap_disable");
  SetGlyph(speedButton_Cap, "Bitmap_cut_enable");
  SetGlyph(speedButton_Save, SaveGlyph(true));
  SetGlyph(speedButton_ReCap, "Bitmap_recap_enable");
  can_pause_ = false;
  can_cut_ = can_recap_ = can_save_ = true;
}

void TSnapviewForm::speedButton_PauseClick() {
  if (!can_pause_) return;
  if (video_image_) video_image_->VideoPause();
  SetFrozen();
}

// The flag alone isn't enough: the capture must also report that it is paused, otherwise neither
// it nor the buttons change.
void TSnapviewForm::speedButton_ReCapClick() {
  if (!can_recap_ || !video_image_ || !video_image_->IsPaused()) return;
  video_image_->VideoResume();
  SetLive();
}

// Writes the picture under a name made from the local time. The path is set only on success, and a
// failed write leaves no partial file.
bool TSnapviewForm::WritePicture(const std::vector<uint8_t>& bmp, std::string* path) {
  const std::string folder = program_dir_ + kPictureFolder;
  std::error_code error;
  // The error isn't examined here: if the folder is missing, the open below fails and the method
  // returns false.
  std::filesystem::create_directories(folder, error);
  const platform::SystemTime now = platform::GetLocalTime();
  char stamp[32];
  // Zero padding gives a fixed 14 characters for four-digit years, so names sort by time; month 3
  // is written as 03.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  // An earlier picture of the same second keeps its file: "_2", "_3", ... go before ".bmp".
  for (int n = 1; n <= kMaxSameSecondNames; ++n) {
    const std::string candidate =
        folder + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".bmp";
    // O_EXCL makes the test for an existing file and its creation one step, so two programs saving
    // in the same second can't take the same file.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name leads to the next number. Other errors, such as a missing folder or no
      // permission, would hit every candidate.
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = platform::WriteAll(fd, bmp.data(), bmp.size());
    // close stands first so that it runs even after a failed write; the other way round, the short
    // circuit would leak the descriptor. A failing close counts as a failed save, since it can
    // report a late write error.
    const bool ok = ::close(fd) == 0 && written;
    if (!ok) ::unlink(candidate.c_str());
    if (ok) *path = candidate;
    return ok;
  }
  // Reached only when all 1000 names of this second are taken.
  return false;
}

// Saves the held picture, tells the hub about it and closes the form. The form closes whether or
// not the save worked; a failure is only reported on stderr.
void TSnapviewForm::speedButton_SaveClick() {
  if (!can_save_) return;
  Bitmap24 picture;
  if (video_image_) video_image_->GetBitmap(&picture);
  std::vector<uint8_t> bmp;
  std::string path;
  // Without a started camera there is no picture (0 x 0): nothing is written or told.
  if (!picture.empty() && platform::EncodeBmp24(picture.ToBitmap32(), &bmp) &&
      WritePicture(bmp, &path)) {
    saved_path_ = path;
    // The path travels as UTF-8 as it stands, so every name the file system allows arrives.
    const std::string data = command_line_.mode + "|" + path;
    // A connection of its own for this one message, opened and closed here, so the form needs no
    // access to the client in SnapviewMain.
    PZmcc::PZmcClient client(nullptr, nullptr);
    client.Open(PZmcClientDefaultUrl());
    client.Send("cameraInfo", "all", data.c_str());
    client.Close();
  } else if (!picture.empty()) {
    std::fprintf(stderr, "Snapview: the picture could not be saved under %s%s\n",
                 program_dir_.c_str(), kPictureFolder);
  }
  Close();
  StopCapture();
}

void TSnapviewForm::StopCapture() {
  if (video_image_) video_image_->VideoStop();
}

// Handles WM_CLOSE. The capture stops first, so no new frames are drawn while the window slides
// away for 200 ms.
void TSnapviewForm::windowClose() {
  StopCapture();
  platform::AnimateWindow(hwnd_, 200,
                          platform::AW_SLIDE | platform::AW_HIDE | platform::AW_VER_NEGATIVE);
}

void TSnapviewForm::ExitButtonClick() {
  Close();
  StopCapture();
  platform::AnimateWindow(hwnd_, 200,
                          platform::AW_SLIDE | platform::AW_HIDE | platform::AW_VER_NEGATIVE);
  // The tool bar is ended only if this program was started with "runfromPZ", the tool bar is
  // running and the flag file is absent. The order spares other starts the process and file
  // checks.
  if (command_line_.run_from_pz && processExists(kToolBarProgram) && !isEBRun())
    KillTask(kToolBarProgram);
}

bool TSnapviewForm::processExists(const std::string& exe_file_name) {
  return platform::IsProcessRunning(exe_file_name);
}

// Returns 1 if at least one process was ended and 0 if none was; the number itself is not passed
// on, so three ended processes also give 1.
int32_t TSnapviewForm::KillTask(const std::string& exe_file_name) {
  // Only this user's processes of that name, and never this program itself.
  return platform::TerminateProcessesByName(exe_file_name) > 0 ? 1 : 0;
}

// The mere presence of the flag file counts, whatever its content. Any stat error, not only a
// missing file, reads as false.
bool TSnapviewForm::isEBRun() const {
  struct stat info;
  return ::stat((program_dir_ + "/" + kBookFlag).c_str(), &info) == 0;
}

// Called from the hub client's handler while g_form_mutex is held, so it only checks the notice,
// stores the path and posts a message. Notices that don't fit are dropped silently.
void TSnapviewForm::OnCenterMessage(const char* data) {
  if (!data) return;
  const std::string text(data);
  // Checked before parsing because the parser's default mode is recursive, and very deep nesting
  // could exhaust the stack.
  if (!platform::JsonNestingWithin(text)) return;
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return;
  // A missing member and one that isn't a string both give an empty text, so the checks below need
  // no separate error case.
  auto string_member = [&](const char* name) -> std::string {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  if (string_member("action") != "screenshotInfo") return;
  const auto items = SplitString(string_member("data"), "|");
  // Exactly two items are needed, and only the second, the path, is used. Empty data gives no
  // items and ends here too.
  if (items.size() != 2) return;
  {
    // Guards the one field shared with the GUI thread. It holds only the newest path: if two
    // notices come before the first message is handled, both messages show the second path.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_capture_dir_ = items[1];
  }
  // The form and the opener belong to the GUI thread.
  if (hwnd_) platform::PostMessage(hwnd_, WM_SNAPVIEW_CENTER_MESSAGE, 0, 0);
}

// Runs on the GUI thread after HandleMessage has copied the path into capture_dir_.
void TSnapviewForm::DisplayCaptureInfo() {
  // The notice may come from any hub client: only an existing regular file is shown, and its
  // folder goes to the opener as one argument.
  struct stat info;
  if (capture_dir_.empty() || ::stat(capture_dir_.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  // The form covers the work area as a topmost window, so the folder's window would stay hidden
  // behind it. The flags make the zero position and size be ignored.
  platform::SetWindowPos(hwnd_, platform::HWND_NOTOPMOST, 0, 0, 0, 0,
                         platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOACTIVATE);
  const std::string folder = std::filesystem::path(capture_dir_).parent_path().string();
  // A bare file name such as "a.bmp" has no parent folder, so the root is opened instead of
  // passing an empty argument.
  platform::ShellExecute("open", folder.empty() ? "/" : folder, "", "", false);
}

platform::LRESULT TSnapviewForm::HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                               platform::LPARAM lparam) {
  switch (message) {
    case WM_SNAPVIEW_CENTER_MESSAGE: {
      // The lock lasts only for the copy and is released at the closing brace, so the hub's thread
      // doesn't wait while the folder is being opened.
      std::lock_guard<std::mutex> lock(pending_mutex_);
      capture_dir_ = pending_capture_dir_;
    }
      DisplayCaptureInfo();
      return 0;
    case platform::WM_DISPLAYCHANGE:
      PlaceFrame();  // the window covers the work area, the picture in its middle
      break;
    case platform::WM_CLOSE:
      // After the slide the message still goes on to the base class below.
      windowClose();
      break;
    case platform::WM_DESTROY:
      // Ends the message loop in RunWindow, which then disarms the stop signals and clears the
      // notice target before the form is destroyed.
      platform::PostQuitMessage(0);
      break;
    default:
      break;
  }
  // Every message except the form's own notice message reaches the base class, also those handled
  // above.
  return Form::HandleMessage(message, wparam, lparam);
}

}  // namespace snapview
