#pragma once
// The pad's one window: a small top-most writing pad built from "writing.xml" that never
// takes the keyboard focus, with its three writing modes, its timers and its messages.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DlgBaseFrameWnd.h"
#include "HWEngine.h"
#include "HWRecognize.h"
#include "platform/input.h"
#include "platform/sync.h"

namespace quillpad {

enum WriteMode { Single = 0, Overlap = 1, TouchPad = 2 };

constexpr platform::UINT WM_USER_INKRESTORE = 1283;
constexpr platform::UINT WM_RESULT_KEY = 3047;
constexpr platform::UINT WM_HOST_KEY = 3051;
constexpr platform::UINT WM_PENDING_FIRST = 3052;
constexpr platform::UINT WM_HOST_RESET = 3053;
constexpr platform::UINT WM_HOST_CLOSE = 3057;
constexpr platform::UINT WM_SET_WRITE_MODE = 3058;
constexpr platform::UINT WM_MORE_SETTINGS = 3059;
constexpr platform::UINT WM_HOST_CLOSE2 = 3074;

constexpr platform::UINT CMD_TO_TOUCHPAD = 1081;
constexpr platform::UINT CMD_TO_MOUSE = 1082;
constexpr platform::UINT CMD_MODE_SINGLE = 1085;
constexpr platform::UINT CMD_MODE_OVERLAP = 1086;

constexpr platform::UINT TIMER_TOPMOST = 1;
constexpr platform::UINT TIMER_WAITING_MORE_INK = 2;
constexpr platform::UINT TIMER_FADE = 4;

constexpr char kSingleMutexName[] = "__single_mutex_Quillpad_single_mutex__";
constexpr char kWriteWndClass[] = "UIQuillpadMainFrame";
constexpr char kWriteWndTitle[] = "PC_Win32_Quillpad";

class CWriteFrameWnd : public CDlgBaseFrameWnd, public IHandWrtingUI, public IWriteWnd {
 public:
  explicit CWriteFrameWnd(bool owner_deletes);
  ~CWriteFrameWnd() override;

  // Takes the single-instance mutex; true only when another holder had it already.
  bool instIsAlreadyExist();

  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void OnFinalMessage(platform::HWND hwnd) override;
  platform::LRESULT MessageHandler(platform::UINT message, platform::WPARAM wparam,
                                   platform::LPARAM lparam, bool& handled) override;
  void Notify(const platform::ui::Notification& n) override;
  void Init() override;
  void minWnd() override;
  void restoreWnd(const platform::RECT* restore_rc = nullptr, platform::HWND insert_after = nullptr,
                  platform::UINT flags = 0) override;

  void LoadHWCtrl(bool unused = false);
  void UpdateModeTexts();
  void OnModeCommand(platform::UINT command, bool keep_mode);
  void StartNewWriting();
  void Close();
  void CommitResultFinish();

  // IHandWrtingUI: results arrive on the worker thread.
  int OnRecogResult(std::vector<std::u16string>& candidates,
                    std::vector<std::u16string>& predictions) override;
  // IWriteWnd
  platform::HWND GetHWND() const override { return hwnd_; }
  int GetMode() const override { return mode_.load(); }
  WriteMode GetPreviousMode() const { return previous_mode_; }

  platform::ui::TabLayout* root_tabs() const { return m_pTabLayoutUIRoot; }
  platform::ui::TabLayout* idle_or_candidates() const { return m_pTabLayoutUIIdleOrCandidates; }
  platform::ui::TabLayout* client_area() const { return m_pTabLayoutUIClientArea; }
  platform::ui::Control* writing_pad() const { return m_pLabelUIWritingPad; }
  const std::vector<platform::ui::Control*>& candidate_buttons() const { return candidate_buttons_; }
  platform::HCURSOR pen_cursor() const { return pen_cursor_; }

  // The skin folder that pictures and the pen cursor come from.
  static void SetResourceFolder(const std::string& folder);

 private:
  void CommonModeSteps();
  void DropCanvas() { canvas_dropped_ = true; }
  void ResizeInside(int width, int height);
  void ClearButtons(bool candidates, bool words);
  void SelectIdlePage();
  platform::ui::Control* Find(const std::string& name, const char* field, const char* where);
  // name0, name1 ... into `out`, each missing one logged under field0, field1 ...
  void FindSeries(platform::ui::Control** out, int count, const std::string& name,
                  const std::string& field);

  std::atomic<int> mode_{Single};
  WriteMode previous_mode_ = Single;
  bool m_bIsWriting = false;
  bool committed_ = false;
  std::u16string ginkAnsStr_;
  bool single_flag_ = true;
  bool first_paint_ = true;
  int pen_width_ = 6;
  int capture_mode_ = 2;
  bool canvas_dropped_ = false;
  platform::HCURSOR pen_cursor_ = 0;
  bool settings_open_ = false;

  platform::ui::TabLayout* m_pTabLayoutUIRoot = nullptr;
  platform::ui::TabLayout* m_pTabLayoutUIIdleOrCandidates = nullptr;
  platform::ui::TabLayout* m_pTabLayoutUIClientArea = nullptr;
  platform::ui::Control* m_pButtonCan[6] = {};
  platform::ui::Control* m_pMultiCan[6] = {};
  platform::ui::Control* m_pButtonAssociate[5] = {};
  platform::ui::Control* m_pButtonPunctuation[4] = {};
  platform::ui::Control* m_pButtonUIDropDown = nullptr;
  platform::ui::Control* m_pLabelUIWritingPad = nullptr;
  std::vector<platform::ui::Control*> candidate_buttons_;
  std::vector<platform::ui::Control*> word_buttons_;
  std::map<platform::ui::Control*, std::u16string> candidate_texts_;

  std::shared_ptr<platform::NamedMutex> single_mutex_;
};

}  // namespace quillpad
