#pragma once
// The audio edit tool's main window: up to 20 sounds, one waveform control per tab, the list of
// opened files beside them, transport buttons, keys, chrome, help and the orderly end.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "SpeechEdit.h"
#include "TSonaX2.h"
#include "Util.h"
#include "platform/ui.h"
#include "platform/ui_pages.h"

namespace wavesmith {

constexpr char kMainClass[] = "TJiaojuForm";
constexpr char kMainCaption[] = "WavesmithForm__";
constexpr char kAppTitle[] = "Lumora语音编辑工具";
constexpr char kShowMainArg[] = "showreturnmainform";
constexpr platform::UINT WM_USER_SHOWMAIN = 1284;
// Posted by the program's stop-signal watcher: the orderly end without the question.
constexpr platform::UINT WM_WAVESMITH_STOP = platform::WM_APP + 0x101;
constexpr int kMaxTabs = 20;
constexpr int kTitleWidthLimit = 96;
constexpr char kUntitled[] = "Untitled";
constexpr char kHelpTopic[] = "_22.htm";
constexpr char kWebAddress[] = "http://www.lumora.cn";

// The folders of one run (with no trailing '/').
struct WorkFolders {
  std::string program, base, temp, work, book, blank;
  static WorkFolders From(const AppFolders& app);
};

// One open tab.
struct TJiaoJuEdit {
  std::unique_ptr<TSonaX2> Player;
  std::string SourceFile;
  std::string WorkFile;
  std::string Ext;
  int32_t TabId = 0;
  int Modified = 0;  // the tab's modification count
  platform::ui::TabSheet* Sheet = nullptr;
};

class TJiaojuForm : public platform::ui::Form {
 public:
  // `argument` is the program's first argument (may be empty).
  TJiaojuForm(const AppFolders& folders, std::string argument);
  ~TJiaojuForm() override;

  // Creates, shows and opens the blank "Untitled" tab; false when the window cannot be made.
  bool CreateAndShow();

  bool OpenSoundInTab(const std::string& path, const std::string& title);
  void OpenExternalFile(const std::string& path);
  // The open dialog's road for each chosen file; `mark_blank` as the dialog does.
  void OpenFiles(const std::vector<std::string>& paths, bool mark_blank = true);
  void OpenDialogClick();  // "打开声音"
  void NewSound();
  bool CloseTabById(int32_t id);
  void CloseAllTabs();
  TJiaoJuEdit* TabRecord(int page_index);
  TJiaoJuEdit* CurrentRecord() { return TabRecord(pages_->GetActivePageIndex()); }
  TSonaX2* GetJiaoJuPlayer();
  void StopTabActivity(int page_index);
  void TabActivated(int page_index);
  void RefreshTransport(TSonaX2* control);
  void RefreshEditLabels();
  std::string TempSoundName(const std::string& folder, const std::string& ext) const;
  std::string ShortTitle(const std::string& title);
  // The close button of a tab: the modified-sound question, then CloseTabById.
  bool TabCloseQuery(platform::ui::TabSheet* sheet);
  // The window's close question; true when the program ends.
  bool CloseQuery();

  // Saving the current tab: to a file the user names, or into the book folder with a notice
  // to every hub peer.
  bool SaveSound(const std::string& path);
  bool SaveAndPack(const std::string& path, const std::string& format);
  void ImgBtnSaveClick();
  void ImgBtnSaveSdClick();

  // Transport.
  void RecordClick();
  void StopRecordClick();
  void PlayClick();
  void PauseClick();
  void StopClick();
  void SelectAll();

  // Edit commands on the current tab (the edit labels, keys and the record dialog's paste).
  void CopyCommand();
  void PasteCommand();
  void CutCommand();
  void DeleteCommand();
  void InsertSilenceCommand();
  void UndoCommand();
  void ChangeSpeedCommand();  // "调整语速"
  // Half-second ticks the speed change waits for its tool (tests shorten it).
  int speed_tick_limit = 1800;
  TSpeechEdit& speech_edit() { return speech_edit_; }
  const std::string& record_file() const { return record_file_; }

  const WorkFolders& folders() const { return folders_; }
  platform::ui::PageControl* pages() { return pages_; }
  platform::ui::List* file_list() { return file_list_; }
  const std::vector<std::string>& open_files() const { return open_files_; }
  const std::vector<std::unique_ptr<TJiaoJuEdit>>& tabs() const { return tabs_; }
  bool sound_device() const { return sound_device_; }
  int showmain_messages() const { return showmain_messages_; }
  platform::Font TitleFont() const;
  // The program's own window ends the message loop when it goes.
  bool quit_on_close = false;
  // The orderly end without the question (a stop signal).
  void FinishClose();

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void OnFinalMessage(platform::HWND hwnd) override;

 private:
  void BuildControls();
  void OnShow();
  bool LoadIntoTab(TJiaoJuEdit& rec);
  void StopActivity(TSonaX2* control);
  // Writes the current sound under a writing name and moves it onto `target`.
  bool SaveTo(const std::string& target);
  std::string BookTarget() const;
  void SendBookNotice(const std::string& target);
  void OnEndPlay();
  void PlaceControls();
  void AddOpenFile(const std::string& path);
  void RemoveOpenFile(const std::string& path);
  void OnCopyData(const platform::COPYDATASTRUCT* data);
  void OnDropFiles(platform::WPARAM drop);
  bool OnKey(platform::WPARAM key);
  // After an edit command: the count of the tab rises when the control did it.
  void Edited(TJiaoJuEdit& rec, int32_t answer, bool refresh = true);
  bool LabelEnabled(const std::string& name) const;
  // One edit of the edit object on the current tab, counted and refreshed.
  void RunEdit(const std::function<int32_t(TSpeechEdit&, TSonaX2&)>& edit);
  void Maximize();
  void Restore();
  void EmptyWorkFolder();
  // Adds a control and keeps it by name (the tree is attached only when the window exists).
  template <typename T>
  T* Put(const std::string& name, const platform::RECT& pos,
         platform::ui::Container* parent = nullptr) {
    T* control = Add<T>(name, pos, parent);
    controls_[name] = control;
    return control;
  }
  platform::ui::Control* Find(const std::string& name) const;
  void Enable(const std::string& name, bool enabled);
  void Show(const std::string& name, bool shown);

  WorkFolders folders_;
  std::string argument_;
  std::vector<std::unique_ptr<TJiaoJuEdit>> tabs_;
  std::vector<std::string> open_files_;
  int32_t tab_counter_ = 0;
  int sheet_names_ = 0, control_names_ = 0;
  bool sound_device_ = true;
  bool stop_opening_ = false;
  bool end_play_guard_ = true;
  bool closing_ = false;
  TSpeechEdit speech_edit_;
  std::string silence_text_;  // what the insert-silence dialog showed last
  std::string record_file_;   // where the record dialog leaves its recording
  int showmain_messages_ = 0;
  platform::ui::PageControl* pages_ = nullptr;
  platform::ui::List* file_list_ = nullptr;
  platform::ui::Label* title_holder_ = nullptr;
  std::map<std::string, platform::ui::Control*> controls_;
};

}  // namespace wavesmith
