#pragma once
// The process-wide hub between the writing window and the recognition worker: the small
// shared handwriting state, the forwarding of the window's stroke and recognition calls, and
// the touch-pad listener, which hands the pad's finger packets to the window as messages
// while the window is shown in touch-pad mode.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "BaseThread.h"
#include "HWRecognize.h"
#include "platform/sync.h"
#include "platform/touchpad.h"
#include "platform/window.h"

namespace quillpad {

constexpr platform::UINT WM_TOUCHPAD_POINT = 3044;
constexpr platform::UINT WM_WRITING_STARTED = 3054;

// The handwriting state the window writes: 4 while a chosen text waits for more ink.
constexpr int kHWStateIdle = 0;
constexpr int kHWStatePending = 4;

// What the listener needs of the writing window.
class IWriteWnd {
 public:
  virtual ~IWriteWnd() = default;
  virtual platform::HWND GetHWND() const = 0;
  virtual int GetMode() const = 0;  // WriteMode
};

// The record of one pad message: X and Y from the sensor's low corner, the pressure, and
// whether the finger is on the pad.
struct PadPos {
  int32_t X = 0, Y = 0, press = 0, bMove = 0, reserved = 0;
};

// The pad's sensor bounds and their defaults.
struct PadSensor {
  int32_t xhi = 5888, xlo = 1024, yhi = 4864, ylo = 1024;
};

class HWEngine;

class CTouchPadListener : public CBaseThread {
 public:
  explicit CTouchPadListener(HWEngine* engine) : engine_(engine) {}

 protected:
  int Run() override;
  int OnExit() override { return result_; }

 private:
  HWEngine* engine_;
  int result_ = 0;
};

class HWEngine {
 public:
  // The program's one instance, made at the first call (on the window's thread).
  static HWEngine& Instance();

  HWEngine();
  // Ends the listener and the worker (both joined) before the recognizer goes.
  ~HWEngine();
  HWEngine(const HWEngine&) = delete;
  HWEngine& operator=(const HWEngine&) = delete;

  // Forwarding to the recognizer; the stroke calls hold the state lock, then the recognizer's.
  bool RegisterHandWitingUI(IHandWrtingUI* ui);
  void UnregisterHandWritingUI();
  void AddInkPoint(const InkPoint5& point);
  void ClearInkPoint();
  void RemoveLastStroke();
  int GetHrcPointNum();
  int SetSingleCharMode(bool single);
  void StartRecognize();
  void StartAssociate(const std::u16string& text);
  long SuspendRecognize();
  long ResumeRecognize();

  int SetWriteWnd(IWriteWnd* wnd);
  void ClearWriteWnd();
  void SetHWState(int state);
  int GetHWState() const { return hw_state_.load(); }
  void SetWritingStarted(bool started);
  bool IsWritingStarted() const { return writing_started_.load(); }
  void BeginWriting();
  void SetPadPresent(bool present);
  bool IsPadPresent() const { return pad_present_.load(); }
  bool IsWndHidden() const;
  bool IsTouchPadMode() const;
  int SendPadPoint(const PadPos& pos);

  void DetectTouchPad();
  int Start();
  int Stop();
  bool IsListening() const;
  void StartListening();
  void StopListening();

  CHWRecognize* recognizer() { return recognizer_.get(); }
  // The numbers of the named events "ExitListening%d" and "SynCom%d" (-1 while none).
  int exit_event_number() const { return exit_number_; }
  int touch_event_number() const { return touch_number_.load(); }
  PadSensor sensor() const { return sensor_; }

 private:
  friend class CTouchPadListener;
  int TouchPadListenerThread();
  void ReleaseListenerEvents();

  std::unique_ptr<CHWRecognize> recognizer_;
  std::atomic<IWriteWnd*> write_wnd_{nullptr};
  std::atomic<int> hw_state_{kHWStateIdle};
  std::atomic<bool> writing_started_{false};
  std::atomic<bool> pad_present_{false};
  std::unique_ptr<CTouchPadListener> listener_;

  std::shared_ptr<platform::NamedEvent> exit_listening_;  // g_hExitListening
  int exit_number_ = -1;
  // The listener makes and drops the touch event while StopListening, on another thread,
  // sets it: the pointer is only touched under this lock.
  std::mutex touch_mutex_;
  std::shared_ptr<platform::NamedEvent> touch_event_;  // g_hTouchEvent
  std::atomic<int> touch_number_{-1};
  // What the listener waits on besides the pad; StopListening sets it with the events.
  platform::TouchPadWake wake_;
  PadSensor sensor_;  // written by the listener before its first packet
};

}  // namespace quillpad
