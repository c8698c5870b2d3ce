#pragma once
// Snapview: the full-screen camera photo window. It reports at start whether a camera is
// there, shows the live picture, freezes it, takes it again or saves it under the program's
// folder and tells every hub peer; a screen-shot notice from the hub opens the shot's folder.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VideoImage.h"
#include "platform/ui.h"

namespace snapview {

constexpr char kSnapviewMutexName[] = "{kelmbookvidecap1.0-2BE6D96E-827F-4BF9-B33E-8740412CDE96}";
constexpr char kSnapviewFormClass[] = "TSnapviewForm";
constexpr char kSnapviewCaption[] = "拍照";
constexpr char kHubName[] = "snapview";
constexpr char kToolBarProgram[] = "Hoverbar.exe";
// The tray's presence file of the e-book reader, four folders above the program.
constexpr char kBookFlag[] = "../../../../klbrun.flag";
constexpr int kVideoWidth = 800, kVideoHeight = 600;
constexpr int kBottomWidth = 800, kBottomHeight = 40, kBottomGap = 20;
constexpr int kExitButtonSize = 33, kExitButtonMargin = 10;
// The form hands a hub notice to its own thread with this message.
constexpr platform::UINT WM_SNAPVIEW_CENTER_MESSAGE = platform::WM_USER + 301;

// "a|b|" gives a, b and an empty item; a blank text gives none. The delimiter matches
// without regard to case.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

struct SnapviewCommandLine {
  std::string mode;  // item 2 of the first argument; empty without one
  bool has_mode = false;
  bool run_from_pz = false;
};
SnapviewCommandLine ReadSnapviewCommandLine(int argc, char** argv);

// The index of the preview size in a size list: the first "1280*720" or "1280*960" entry,
// else the last (the largest); -1 for an empty list.
int ChoosePreviewSize(const std::vector<std::string>& sizes);

class TSnapviewForm : public platform::ui::Form {
 public:
  // `program_dir` ends without '/'; glyphs, the picture folder and the presence file are
  // found from it.
  TSnapviewForm(SnapviewCommandLine command_line, std::string program_dir);
  ~TSnapviewForm() override;

  // Creates the window (hidden) and runs InitFrame.
  bool CreateForm();

  // Published methods.
  void InitFrame();
  void PlaceFrame();
  void UpdataCamList();
  void DisplayCaptureInfo();
  void RoundControl(platform::ui::Control* control, int arc1, int arc2);
  static bool processExists(const std::string& exe_file_name);
  bool isEBRun() const;
  static int32_t KillTask(const std::string& exe_file_name);
  void Updatelistofcameras1Click() { UpdataCamList(); }

  // Event handlers.
  void FormShow();
  void windowClose();
  void btnExistLeftClick() { ExitButtonClick(); }
  void btnExistRightClick() { ExitButtonClick(); }
  void speedButton_PauseClick();
  void speedButton_ReCapClick();
  void speedButton_SaveClick();
  void combobox_CamsSelect();

  // The hub client's receive callback; may run on any thread.
  void OnCenterMessage(const char* data);

  TVideoImage* VideoImage() const { return video_image_.get(); }
  const std::string& captureDir() const { return capture_dir_; }
  bool IsLive() const { return can_pause_; }
  bool IsFrozen() const { return can_save_; }
  // The file the last save wrote ("" when none).
  const std::string& SavedPath() const { return saved_path_; }

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;

 private:
  void StartPreview();
  void ChooseSize();
  void SetLive();
  void SetFrozen();
  void ExitButtonClick();
  void StopCapture();
  platform::ui::Button* AddSpeedButton(const std::string& name, const platform::RECT& pos,
                                       platform::ui::Container* parent);
  void SetGlyph(platform::ui::Button* button, const std::string& glyph);
  std::string SaveGlyph(bool enabled) const;
  bool WritePicture(const std::vector<uint8_t>& bmp, std::string* path);

  SnapviewCommandLine command_line_;
  std::string program_dir_;
  std::unique_ptr<TVideoImage> video_image_;
  std::string capture_dir_;
  std::string saved_path_;
  bool can_pause_ = false, can_cut_ = false, can_recap_ = false, can_save_ = false;

  // A notice from the hub's thread waiting for the GUI thread.
  std::mutex pending_mutex_;
  std::string pending_capture_dir_;

  platform::ui::Button *btnExistLeft = nullptr, *btnExistRight = nullptr;
  platform::ui::Container *panel_Video = nullptr, *panel_Bottom = nullptr;
  platform::ui::PaintBox* paintBox_Video = nullptr;
  platform::ui::Button *speedButton_Pause = nullptr, *speedButton_Cap = nullptr,
                       *speedButton_ReCap = nullptr, *speedButton_Save = nullptr;
  platform::ui::Button *speedbutton_split1 = nullptr, *speedbutton_split2 = nullptr;
  platform::ui::ComboBox* combobox_Cams = nullptr;
};

// The program: exit code 0.
int SnapviewMain(int argc, char** argv);

}  // namespace snapview
