#pragma once
// The pad's one window: a small top-most writing pad built from "writing.xml" that never
// takes the keyboard focus, with its three writing modes, its timers and its messages.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DlgBaseFrameWnd.h"
#include "HWEngine.h"
#include "HWRecognize.h"
#include "Typist.h"
#include "platform/draw.h"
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
// The recognizer's result handed to the window's thread (lParam: a RecogResult).
constexpr platform::UINT WM_APPLY_RESULT = 3100;

constexpr platform::UINT CMD_TO_TOUCHPAD = 1081;
constexpr platform::UINT CMD_TO_MOUSE = 1082;
constexpr platform::UINT CMD_MODE_SINGLE = 1085;
constexpr platform::UINT CMD_MODE_OVERLAP = 1086;

constexpr platform::UINT TIMER_TOPMOST = 1;
constexpr platform::UINT TIMER_WAITING_MORE_INK = 2;
constexpr platform::UINT TIMER_FADE = 4;

// A finished stroke: its points relative to the pad's top-left corner and how opaque it is.
struct InkStroke {
  std::vector<platform::POINT> points;
  int alpha = 255;
};

constexpr platform::Argb kInkColor = 0xFF0000FFu;
constexpr int kFadeStep = 15;
constexpr int kTapMillis = 200, kTapSlack = 8;
constexpr int kDoubleClickMillis = 300;

constexpr char kSingleMutexName[] = "__single_mutex_Quillpad_single_mutex__";
constexpr char kWriteWndClass[] = "UIQuillpadMainFrame";
constexpr char kWriteWndTitle[] = "PC_Win32_Quillpad";

class CWriteSettingWnd;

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
  // Closes the open settings pop-up (posts WM_CLOSE) and forgets it.
  void CloseSettings();
  void OpenSettings();
  platform::HWND settings_hwnd() const { return settings_hwnd_; }
  CWriteSettingWnd* settings() const { return settings_; }
  void CommitResult(const std::u16string& text);
  void CommitResultFinish();
  void ShowCandidates(const std::vector<std::u16string>& candidates,
                      const std::vector<std::u16string>& predictions);
  platform::LRESULT OnKeyChar(char16_t character);
  void PressKey(int virtual_key);
  void ClearCandidates() { ClearButtons(true, false); }
  void ClearAssociations() { ClearButtons(false, true); }

  // Ink.
  void FadeStrokes(int step);
  void CaptureCanvas();
  // The first of candidate buttons 0..3 met walking down-right from c inside the pad; -1 when none.
  int CandidateAtPoint(platform::POINT c);
  // A pad point in the engine's writing space (mouse and touch screen).
  bool ToEngine(platform::POINT p, InkPoint5* out) const;
  platform::RECT PadRect() const;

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
  const std::vector<platform::ui::Control*>& candidate_buttons() const {
    return candidate_buttons_;
  }
  const std::vector<platform::ui::Control*>& word_buttons() const { return word_buttons_; }
  std::u16string CandidateText(size_t index) const;
  const std::u16string& pending() const { return ginkAnsStr_; }
  bool committed() const { return committed_; }
  const std::vector<InkStroke>& strokes() const { return strokes_; }
  const platform::Bitmap32& canvas() const { return canvas_; }
  platform::HCURSOR pen_cursor() const { return pen_cursor_; }
  CTypist& typist() { return typist_; }

  // The skin folder that pictures and the pen cursor come from.
  static void SetResourceFolder(const std::string& folder);

 private:
  void CommonModeSteps();
  void DropCanvas() { canvas_ = platform::Bitmap32(); }
  // Returns whether the message was handled.
  bool OnTouch(platform::WPARAM wparam, platform::LPARAM lparam);
  bool OnLButtonDown(platform::WPARAM wparam, platform::LPARAM lparam);
  bool OnMouseMove(platform::WPARAM wparam, platform::LPARAM lparam);
  bool OnLButtonUp(platform::WPARAM wparam, platform::LPARAM lparam);
  void OnLButtonDblClk(platform::LPARAM lparam);
  void OnRButtonUp(platform::LPARAM lparam);
  void OnPaint();
  void OnAddTouchPadPosition(const PadPos& pos);
  void OnClick(platform::ui::Control* sender);
  struct RecogResult {
    const std::vector<std::u16string>* candidates;
    const std::vector<std::u16string>* predictions;
  };
  platform::LRESULT ApplyResult(const RecogResult& result);
  void ResetPage();
  void StopInkTimers();
  void DrawStroke(platform::Bitmap32* bitmap, const std::vector<platform::POINT>& points,
                  platform::Argb color, platform::POINT origin) const;
  void DrawSegment(platform::POINT from, platform::POINT to);
  // A copy of the canvas with the strokes (faded by `fade_step` first) and the stroke in
  // progress, drawn on `surface` at the pad.
  void DrawInk(platform::Bitmap32* surface, int fade_step);
  void Repaint();
  void PressCandidate(int index, platform::POINT c);
  void ReleaseCandidate();
  bool Inside(platform::POINT p) const;
  platform::POINT Clamp(platform::POINT p) const;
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
  platform::Bitmap32 canvas_;
  std::vector<platform::POINT> current_stroke_;
  std::vector<InkStroke> strokes_;
  platform::POINT m_prePoint{0, 0};
  int hovered_candidate_ = -1;
  bool tap_pending_ = false, tap_window_ = false;
  platform::POINT tap_pos_{0, 0};
  uint64_t tap_tick_ = 0;
  std::recursive_mutex touch_lock_;  // the touch-pad path's critical section
  platform::HCURSOR pen_cursor_ = 0;
  bool settings_open_ = false;
  platform::HWND settings_hwnd_ = nullptr;
  CWriteSettingWnd* settings_ = nullptr;  // deletes itself with its window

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
  CTypist typist_;  // the window's text and keys, typed in order
};

}  // namespace quillpad
