#pragma once
// Moves a method call to the host's main thread through a hidden window of its own:
// synchronously (the caller waits until the call ran) or asynchronously (queued).
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "platform/window.h"
#include "uJsonUtil.h"

namespace taskverbs {

using TSyncMethod = std::function<void(const std::vector<TVariant>& ArgArr)>;

struct TSyncRec {
  TSyncMethod Method;
  std::vector<TVariant> ArgArr;  // a copy of the caller's arguments
};

// The message that carries a TSyncRec: the first user message plus 5; wParam = the record.
constexpr platform::UINT WM_INVOKE_SYNC = platform::WM_USER + 5;  // 1029

class TInvokeHelper {
 public:
  TInvokeHelper() = default;
  virtual ~TInvokeHelper();
  TInvokeHelper(const TInvokeHelper&) = delete;
  TInvokeHelper& operator=(const TInvokeHelper&) = delete;

  // Creates the hidden window on the calling thread (the main thread). After three failed
  // attempts the main form's window is used instead; false only when that raised.
  bool Init();

  void InvokeSync(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod);
  void InvokeAsync(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod);
  void NotifyUISync(const std::vector<TVariant>& ArgArr);
  void NotifyUIASync(const std::vector<TVariant>& ArgArr);

  const TSyncMethod& OnNofityUI() const { return FOnNofityUI; }
  void SetOnNofityUI(TSyncMethod m) { FOnNofityUI = std::move(m); }

  platform::HWND Window() const { return FWindow; }
  bool OwnsWindow() const { return FOwnWindow; }

 protected:
  // One attempt at the hidden window; nullptr on failure.
  virtual platform::HWND CreateHelperWindow();

 private:
  bool AllocateWindow();
  void ReleaseWindow(bool clear);
  void DoNotifyUI(const std::vector<TVariant>& ArgArr);
  void SendSyncRec(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod);
  void PostSyncRec(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod);
  platform::LRESULT WndProc(platform::HWND hwnd, platform::UINT msg, platform::WPARAM wparam,
                            platform::LPARAM lparam);
  TSyncRec* NewRec(const std::vector<TVariant>& ArgArr, const TSyncMethod& AMethod);
  bool TakeRec(TSyncRec* rec);  // false when the record is not (or no longer) pending

  platform::HWND FWindow = nullptr;
  bool FOwnWindow = false;
  TSyncMethod FOnNofityUI;
  // Records handed to the window and not yet run; those the window never ran (it was
  // destroyed, or the borrowed main form ignores them) are freed here.
  std::mutex FPendingMu;
  std::set<TSyncRec*> FPending;
};

}  // namespace taskverbs
