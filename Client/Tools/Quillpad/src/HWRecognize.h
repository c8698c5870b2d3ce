#pragma once
// The recognition worker: the stroke buffer of the current writing, one engine instance and
// a worker thread that recognises, predicts and hands the results to the window.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BaseThread.h"
#include "PenloreJsonAPI.h"
#include "Utils.h"

namespace quillpad {

constexpr platform::UINT WM_HWR_QUIT = 2024;
constexpr platform::UINT WM_HWR_RECOGNIZE = 2025;
constexpr platform::UINT WM_HWR_ASSOCIATE = 2026;

// The gesture switch of the settings: recognition also answers the two line gestures.
extern std::atomic<bool> g_bGestureSwitch;

class IGetResultMsgThreadSVC {
 public:
  virtual ~IGetResultMsgThreadSVC() = default;
  virtual int GetResultMsgThreadFun() = 0;
};

// Receives the results on the worker thread; both lists are valid during the call only.
class IHandWrtingUI {
 public:
  virtual ~IHandWrtingUI() = default;
  virtual int OnRecogResult(std::vector<std::u16string>& candidates,
                            std::vector<std::u16string>& predictions) = 0;
};

class CRecognizeThread : public CBaseThread {
 public:
  explicit CRecognizeThread(IGetResultMsgThreadSVC* service) : service_(service) {}
  ~CRecognizeThread() override = default;
  using CBaseThread::PauseIfSuspended;

 protected:
  int Run() override;

 private:
  IGetResultMsgThreadSVC* service_;
};

class CHWRecognize : public IGetResultMsgThreadSVC {
 public:
  CHWRecognize();
  // Ends and joins the worker before the engine instance goes.
  ~CHWRecognize() override;
  CHWRecognize(const CHWRecognize&) = delete;
  CHWRecognize& operator=(const CHWRecognize&) = delete;

  int Init();
  bool RegisterHandWitingUI(IHandWrtingUI* ui);
  void UnregisterHandWritingUI();
  void AddInkPoint(const InkPoint5& point);
  void ClearInkPoint();
  void RemoveLastStroke();
  int GetHrcPointNum();
  std::vector<InkPoint5> InkPoints();  // a copy of what is held, markers included
  int SetSingleCharMode(bool single);
  void StartRecognize();
  void StopRecognize();
  void StartAssociate(const std::u16string& text);
  int Start();
  int Stop();
  long SuspendRecognize();
  long ResumeRecognize();

  int GetResultMsgThreadFun() override;
  int RecognizationFun();
  int Recognizing(std::vector<std::u16string>& candidates);
  void Associating(const std::u16string& text, std::vector<std::u16string>& predictions);
  int doKelmHcrModuleCreate();
  int doKelmHcrModuleStart();

  // Where "Penlore.dat" is looked for: the program's folder unless set (tests).
  static void SetResourceFolder(const std::string& folder);
  CRecognizeThread* thread() { return thread_.get(); }

 private:
  bool EngineReady() const;

  std::vector<InkPoint5> strokes_;
  std::atomic<bool> instance_ready_{false};
  CriticalSectionHolder lock_;
  int handle_ = 0;
  std::unique_ptr<CRecognizeThread> thread_;
  std::u16string associate_text_;
  std::atomic<IHandWrtingUI*> ui_{nullptr};
  std::atomic<int> single_char_{0};
};

// The last UTF-16 unit lies in U+4E00..U+9FA5.
bool IsChineseTail(const std::u16string& text);
// A one-unit full-width ASCII text as its ASCII character; every other text gives "".
std::u16string ToHalfWidth(const std::u16string& text);

}  // namespace quillpad
