/*
 * Runs callables on the thread that owns a window by sending or posting WM_INVOKE_SYNC with a heap
 * record in wParam. NewRec enters each record in FPending, and whoever takes it out again owns it
 * and must free it: WndProc, the sending method or ReleaseWindow. That single hand-over is what
 * keeps a record from being freed twice. Init has to come before calls from other threads, because
 * it sets FWindow.
 */
#include "InvokeHelper.h"

#include <exception>
#include <memory>

#include "platform/message_loop.h"
#include "uGlobalVars.h"
#include "uLogger.h"

namespace taskverbs {

namespace {
const char kUtilWindowClass[] = "TPUtilWindow";

// The static initialiser runs once and keeps its result, success or failure. A class already
// present under this name also counts as registered, since RegisterClassEx refuses a duplicate.
bool RegisterUtilClass() {
  static const bool registered = [] {
    platform::WNDCLASSEX wc;
    wc.lpszClassName = kUtilWindowClass;
    wc.lpfnWndProc = platform::DefWindowProc;
    platform::WNDCLASSEX existing;
    return platform::RegisterClassEx(wc) != 0 ||
           platform::GetClassInfoEx(kUtilWindowClass, &existing);
  }();
  return registered;
}
}  // namespace

TInvokeHelper::~TInvokeHelper() { ReleaseWindow(true); }

platform::HWND TInvokeHelper::CreateHelperWindow() {
  if (!RegisterUtilClass()) return nullptr;
  return platform::CreateWindowEx(platform::WS_EX_TOOLWINDOW, kUtilWindowClass, "",
                                  platform::WS_POPUP, 0, 0, 0, 0);
}

bool TInvokeHelper::Init() { return AllocateWindow(); }

bool TInvokeHelper::AllocateWindow() {
  try {
    for (int attempt = 0; attempt < 3 && !FWindow; ++attempt) FWindow = CreateHelperWindow();
    if (FWindow) {
      FOwnWindow = true;
      platform::SetWindowProc(FWindow,
                              [this](platform::HWND h, platform::UINT m, platform::WPARAM w,
                                     platform::LPARAM l) { return WndProc(h, m, w, l); });
    } else {
      // A borrowed form must not be destroyed by ReleaseWindow, hence the false flag. Without a
      // main form FWindow stays null and the method still returns true.
      FOwnWindow = false;
      TForm* form = Application()->MainForm();
      FWindow = form ? form->Handle() : nullptr;
    }
    return true;
  } catch (const std::exception& e) {
    LoggerError("TInvokeHelper AllocateWindow err: %s", e.what());
    return false;
  }
}

void TInvokeHelper::ReleaseWindow(bool clear) {
  if (FWindow && FOwnWindow) platform::DestroyWindow(FWindow);
  if (clear) {
    FWindow = nullptr;
    FOwnWindow = false;
  }
  // The pending records are swapped out under the lock and deleted after it is released, so
  // destructors of captured objects do not run with FPendingMu held.
  std::set<TSyncRec*> left;
  {
    std::lock_guard<std::mutex> lock(FPendingMu);
    left.swap(FPending);
  }
  for (TSyncRec* rec : left) delete rec;
}

TSyncRec* TInvokeHelper::NewRec(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod) {
  auto* rec = new TSyncRec{AMethod, ArgArr};
  std::lock_guard<std::mutex> lock(FPendingMu);
  FPending.insert(rec);
  return rec;
}

// Looking up and erasing under one lock makes the claim atomic: of several callers with the same
// pointer, one gets true and may use the record.
bool TInvokeHelper::TakeRec(TSyncRec* rec) {
  std::lock_guard<std::mutex> lock(FPendingMu);
  return FPending.erase(rec) != 0;
}

// On the main thread the method runs directly, without a record, and its exceptions reach the
// caller. From other threads it runs in WndProc, which logs them instead.
void TInvokeHelper::SendSyncRec(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod) {
  if (IsMainThread()) {
    if (AMethod) AMethod(ArgArr);
    return;
  }
  try {
    TSyncRec* rec = NewRec(ArgArr, AMethod);
    platform::SendMessage(FWindow, WM_INVOKE_SYNC, reinterpret_cast<platform::WPARAM>(rec), 0);
    // The record may already be deleted here, so it must not be dereferenced before TakeRec, which
    // compares only the pointer value.
    if (TakeRec(rec)) delete rec;  // the window did not run it
  } catch (const std::exception& e) {
    LoggerError("TInvokeHelper SendSyncRec err: %s", e.what());
  }
}

void TInvokeHelper::PostSyncRec(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod) {
  try {
    TSyncRec* rec = NewRec(ArgArr, AMethod);
    // After a successful post the record belongs to WndProc or ReleaseWindow and must not be
    // touched here. The call is queued even when the caller is on the main thread.
    if (!platform::PostMessage(FWindow, WM_INVOKE_SYNC, reinterpret_cast<platform::WPARAM>(rec),
                               0) &&
        TakeRec(rec))
      delete rec;
  } catch (const std::exception& e) {
    LoggerError("TInvokeHelper PostSyncRec err: %s", e.what());
  }
}

platform::LRESULT TInvokeHelper::WndProc(platform::HWND hwnd, platform::UINT msg,
                                         platform::WPARAM wparam, platform::LPARAM lparam) {
  if (msg == WM_INVOKE_SYNC) {
    auto* rec = reinterpret_cast<TSyncRec*>(wparam);
    if (!rec || !TakeRec(rec)) return 0;
    std::unique_ptr<TSyncRec> owned(rec);
    // An exception must not unwind through the message loop: it is logged and the record
    // freed as in every other case.
    try {
      if (owned->Method) owned->Method(owned->ArgArr);
    } catch (const std::exception& e) {
      LoggerError("TInvokeHelper call err: %s", e.what());
    } catch (...) {
      LoggerError("TInvokeHelper call err: unknown");
    }
    return 0;
  }
  platform::LRESULT r = platform::DefWindowProc(hwnd, msg, wparam, lparam);
  // Forgetting the handle keeps ReleaseWindow from destroying a window that something else has
  // already destroyed.
  if (msg == platform::WM_DESTROY && hwnd == FWindow) FWindow = nullptr;
  return r;
}

void TInvokeHelper::InvokeSync(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod) {
  SendSyncRec(ArgArr, AMethod);
}

void TInvokeHelper::InvokeAsync(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod) {
  PostSyncRec(ArgArr, AMethod);
}

void TInvokeHelper::DoNotifyUI(const std::vector<TVariant>& ArgArr) {
  if (FOnNofityUI) FOnNofityUI(ArgArr);
}

void TInvokeHelper::NotifyUISync(const std::vector<TVariant>& ArgArr) {
  SendSyncRec(ArgArr, [this](const std::vector<TVariant>& a) { DoNotifyUI(a); });
}

void TInvokeHelper::NotifyUIASync(const std::vector<TVariant>& ArgArr) {
  // The queued call captures this and reads FOnNofityUI when it runs, so a handler set in the
  // meantime is the one that gets the call.
  PostSyncRec(ArgArr, [this](const std::vector<TVariant>& a) { DoNotifyUI(a); });
}

}  // namespace taskverbs
