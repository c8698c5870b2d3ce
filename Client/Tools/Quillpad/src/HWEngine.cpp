/*
 * Puts the recognizer and a touch pad listener behind one shared object. Ink calls go to
 * recognizer_ under g_csHWEngine, while the listener thread reads pad packets, turns them into
 * points and sends them to the registered writing window. The constructor looks for a pad, Start
 * launches the listener only when one is present, and StopListening wakes the thread, waits for it
 * and resets the events for the next start.
 */
#include "HWEngine.h"

#include "LogAdditions.h"
#include "logger/logger.h"
#include "platform/input.h"

namespace quillpad {
namespace {

constexpr int kWriteModeTouchPad = 2;
// Pressure must exceed this to count as writing: 10 does not, 11 does. A lifting finger is let
// through from 1.
constexpr int kPressThreshold = 10;

// "<prefix>0", "<prefix>1" ...: the first name no handle holds yet.
std::shared_ptr<platform::NamedEvent> FirstFreeEvent(const char* prefix, bool manual_reset,
                                                     int* number) {
  // A name already in use is skipped: with "ExitListening0" taken, the result is "ExitListening1"
  // and `number` is 1. A failed creation ends the search, and `number` is then left untouched.
  for (int i = 0; i < 1000; ++i) {
    bool exists = false;
    auto event = platform::CreateEvent(prefix + std::to_string(i), manual_reset, false, &exists);
    if (!event) return nullptr;
    if (!exists) {
      *number = i;
      return event;
    }
  }
  return nullptr;
}

}  // namespace

int CTouchPadListener::Run() {
  if (g_log_impl.load()) log_warning("\n^_^");
  result_ = engine_->TouchPadListenerThread();
  return result_;
}

HWEngine& HWEngine::Instance() {
  static HWEngine engine;
  return engine;
}

HWEngine::HWEngine() {
  exit_listening_ = FirstFreeEvent("ExitListening", true, &exit_number_);
  recognizer_ = std::make_unique<CHWRecognize>();
  recognizer_->Init();
  // Without the exit event no pad is looked for, so pad_present_ is not set here and Start
  // launches no listener on its account.
  if (exit_listening_) DetectTouchPad();
}

HWEngine::~HWEngine() {
  // The listener works on this object's members, so it has to end before they go.
  StopListening();
  exit_listening_.reset();
  recognizer_.reset();
}

bool HWEngine::RegisterHandWitingUI(IHandWrtingUI* ui) {
  return recognizer_->RegisterHandWitingUI(ui);
}

void HWEngine::UnregisterHandWritingUI() {
  ScopedCriticalSection guard(&g_csHWEngine);
  recognizer_->UnregisterHandWritingUI();
}

void HWEngine::AddInkPoint(const InkPoint5& point) {
  ScopedCriticalSection guard(&g_csHWEngine);
  recognizer_->AddInkPoint(point);
}

void HWEngine::ClearInkPoint() {
  ScopedCriticalSection guard(&g_csHWEngine);
  recognizer_->ClearInkPoint();
}

void HWEngine::RemoveLastStroke() {
  ScopedCriticalSection guard(&g_csHWEngine);
  recognizer_->RemoveLastStroke();
}

int HWEngine::GetHrcPointNum() {
  ScopedCriticalSection guard(&g_csHWEngine);
  return recognizer_->GetHrcPointNum();
}

int HWEngine::SetSingleCharMode(bool single) { return recognizer_->SetSingleCharMode(single); }
void HWEngine::StartRecognize() { recognizer_->StartRecognize(); }
void HWEngine::StartAssociate(const std::u16string& text) { recognizer_->StartAssociate(text); }
long HWEngine::SuspendRecognize() { return recognizer_->SuspendRecognize(); }
long HWEngine::ResumeRecognize() { return recognizer_->ResumeRecognize(); }

int HWEngine::SetWriteWnd(IWriteWnd* wnd) {
  write_wnd_ = wnd;
  return 0;
}

void HWEngine::ClearWriteWnd() {
  ScopedCriticalSection guard(&g_csHWEngine);
  write_wnd_ = nullptr;
}

void HWEngine::SetHWState(int state) {
  if (g_log_impl.load()) log_info("HWEngine::SetHWState | nState:%d", state);
  ScopedCriticalSection guard(&g_csHWEngine);
  hw_state_ = state;
}

void HWEngine::SetWritingStarted(bool started) {
  ScopedCriticalSection guard(&g_csHWEngine);
  writing_started_ = started;
}

void HWEngine::BeginWriting() {
  // The lock is released again before the send below, which blocks until the parent has answered.
  SetWritingStarted(true);
  // The pad window has no parent here, so this reaches nobody; kept for a hosting parent.
  if (IWriteWnd* wnd = write_wnd_.load())
    if (platform::HWND parent = platform::GetParent(wnd->GetHWND()))
      platform::SendMessage(parent, WM_WRITING_STARTED, 0, 0);
}

void HWEngine::SetPadPresent(bool present) {
  ScopedCriticalSection guard(&g_csHWEngine);
  pad_present_ = present;
}

bool HWEngine::IsWndHidden() const {
  IWriteWnd* wnd = write_wnd_.load();
  // No window counts as hidden, which makes the listener let go of the pad.
  return !wnd || !platform::IsWindowVisible(wnd->GetHWND());
}

bool HWEngine::IsTouchPadMode() const {
  IWriteWnd* wnd = write_wnd_.load();
  return wnd && wnd->GetMode() == kWriteModeTouchPad;
}

int HWEngine::SendPadPoint(const PadPos& pos) {
  IWriteWnd* wnd = write_wnd_.load();
  if (wnd && wnd->GetMode() == kWriteModeTouchPad) {
    PadPos copy = pos;
    // SendMessage returns only when the window has handled the point, so the pointer to the local
    // copy stays valid; a posted message would outlive it. In other modes the point is dropped.
    platform::SendMessage(wnd->GetHWND(), WM_TOUCHPAD_POINT, 0,
                          reinterpret_cast<platform::LPARAM>(&copy));
  }
  return 0;
}

void HWEngine::DetectTouchPad() {
  // Only a probe: the pad opened here is closed again at once, and the listener opens its own.
  if (platform::TouchPad::Open()) pad_present_ = true;
}

int HWEngine::Start() {
  QP_TRACE_PERF("HWEngine::Start");
  {
    ScopedCriticalSection guard(&g_csHWEngine);
    // The new thread's SetPadPresent needs this same lock; that is no deadlock, because
    // StartListening does not wait for the thread.
    if (!IsListening() && pad_present_.load()) StartListening();
  }
  recognizer_->Start();
  return 0;
}

int HWEngine::Stop() {
  QP_TRACE_PERF("HWEngine::Stop");
  StopListening();
  recognizer_->Stop();
  return 0;
}

bool HWEngine::IsListening() const { return listener_ && listener_->IsRunning(); }

void HWEngine::StartListening() {
  // A listener whose thread ended by itself is used again; Create joins the old thread first.
  if (!listener_) listener_ = std::make_unique<CTouchPadListener>(this);
  // No handshake is needed, as this thread is woken by events and not by posted messages.
  listener_->Create(false);
}

void HWEngine::StopListening() {
  if (!listener_) return;
  if (exit_listening_) exit_listening_->Set();
  {
    // The listener may be dropping touch_event_ at this very moment in ReleaseListenerEvents.
    std::lock_guard<std::mutex> lock(touch_mutex_);
    if (touch_event_) touch_event_->Set();
  }
  wake_.Set();
  // Handles messages sent to this thread meanwhile: a pad point on its way cannot stall it.
  listener_->Wait(platform::INFINITE);
  // Destroying the listener joins its thread, so the resets below cannot take the wake signal away
  // from a loop that still has to see it.
  listener_.reset();
  // A listener that ended on its own left the wake set: the next one starts clean.
  wake_.Reset();
  if (exit_listening_) exit_listening_->Reset();
}

void HWEngine::ReleaseListenerEvents() {
  {
    std::lock_guard<std::mutex> lock(touch_mutex_);
    touch_event_.reset();
  }
  touch_number_ = -1;
  if (exit_listening_) exit_listening_->Reset();
  wake_.Reset();
}

// The listener thread's body. It answers -1 when the pad cannot be opened and 0 after its loop has
// ended.
int HWEngine::TouchPadListenerThread() {
  const bool logging = g_log_impl.load() != nullptr;
  if (logging) log_info("====TouchPadListenerThread Create====");
  std::unique_ptr<platform::TouchPad> pad = platform::TouchPad::Open();
  if (!pad) {
    ReleaseListenerEvents();
    return -1;
  }
  SetPadPresent(true);
  platform::TouchPadBounds bounds = pad->Bounds();
  PadSensor defaults;
  // Each bound is checked alone: a 0 counts as not reported and gives way to the default of
  // PadSensor.
  sensor_.xhi = bounds.xhi ? bounds.xhi : defaults.xhi;
  sensor_.yhi = bounds.yhi ? bounds.yhi : defaults.yhi;
  sensor_.xlo = bounds.xlo ? bounds.xlo : defaults.xlo;
  sensor_.ylo = bounds.ylo ? bounds.ylo : defaults.ylo;
  if (g_log_impl.load())
    log_info(
        "PadListenThread | GetProperty g_PadSensor.xhi:%d, g_PadSensor.xlo:%d, "
        "g_PadSensor.yhi:%d, g_PadSensor.ylo:%d",
        sensor_.xhi, sensor_.xlo, sensor_.yhi, sensor_.ylo);
  int number = -1;
  std::shared_ptr<platform::NamedEvent> touch_event = FirstFreeEvent("SynCom", false, &number);
  {
    std::lock_guard<std::mutex> lock(touch_mutex_);
    touch_event_ = std::move(touch_event);
  }
  touch_number_ = number;
  if (g_log_impl.load())
    log_info("::TouchPadListenerThreadCatchExp | g_hTouchEvent ERROR_ALREADY_EXISTS");

  // The last point passed on to SendPadPoint from a packet; its bMove tells whether a stroke is
  // still open.
  PadPos previous;
  for (;;) {
    // Catches a stop asked for before the first wait or while packets were being handled.
    if (wake_.IsSet()) break;
    if (g_log_impl.load())
      log_info("::TouchPadListenerThreadCatchExp | Starting Waiting g_hTouchEvent");
    platform::TouchPad::WaitResult waited = pad->Wait(wake_);
    // Any result but data ends the thread. wake_ is tested again because a stop may arrive
    // together with data.
    if (waited != platform::TouchPad::WaitResult::kData || wake_.IsSet()) break;
    // Held by this program, so the pointer stands still, only while the pad writes.
    pad->Acquire();
    if (IsWndHidden()) pad->Release();
    if (!IsTouchPadMode()) pad->Release();
    platform::TouchPacket packet;
    while (pad->NextPacket(&packet)) {
      PadPos current;
      // Shifts the origin to the pad's lower bounds: with xlo 1000, a packet at 1500 gives X 500.
      current.X = packet.x - sensor_.xlo;
      current.Y = packet.y - sensor_.ylo;
      current.press = packet.z;
      current.bMove = packet.finger ? 1 : 0;
      if (g_log_impl.load())
        log_info("PadListenThread | X:%d,Y:%d,Packet.Z():%d,bMove:0x%d", current.X, current.Y,
                 current.press, current.bMove);
      // While the left Alt key is down, packets are still taken off the pad but dropped, and the
      // pointer is free to move.
      if (platform::GetAsyncKeyState(platform::VK_LMENU) != 0) {
        pad->Release();
        continue;
      }
      const bool inside =
          current.X > 0 && current.X < sensor_.xhi && current.Y > 0 && current.Y < sensor_.yhi;
      // True for a packet without a finger when the last point kept still had one.
      const bool lifted = previous.bMove == 1 && current.bMove == 0;
      if (inside) {
        // A weak touch with the finger still down is ignored and leaves `previous` as it was.
        if (current.press > kPressThreshold || (lifted && current.press > 0)) {
          SendPadPoint(current);
          if (g_log_impl.load())
            log_info(
                "PadListenThread | ::SendMessage:padPos.X:%d,padPos.Y:%d,padPos.press:%d,"
                "press.bMove:%d",
                current.X, current.Y, current.press, current.bMove);
          previous = current;
        } else if (lifted) {
          // A lift without pressure ends the stroke where it last was: after pressures 30 and 25,
          // a 0 sends the point of the 25 again with bMove 0. Clearing bMove in `previous` also
          // keeps the end from being sent twice.
          previous.bMove = 0;
          SendPadPoint(previous);
        }
      } else if (lifted) {
        // A finger lifted outside the area ends the stroke at the last point inside, so it does
        // not stay open.
        previous.bMove = 0;
        SendPadPoint(previous);
        if (g_log_impl.load())
          log_info(
              "PadListenThread | Append Move::SendMessage:padPos.X:%d,padPos.Y:%d,"
              "padPos.press:%d,press.bMove:%d",
              previous.X, previous.Y, previous.press, previous.bMove);
      }
    }
  }
  // The loop can end with the pad still held; this gives the pointer back.
  pad->Release();
  pad.reset();
  ReleaseListenerEvents();
  if (g_log_impl.load()) log_info("====TouchPadListenerThread Exit====");
  return 0;
}

}  // namespace quillpad
