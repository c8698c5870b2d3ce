// AnimateWindow without animation: the end state at once, and a record of the call.
#include <deque>
#include <mutex>

#include "platform/window.h"

namespace platform {

namespace {

constexpr size_t kKeptCalls = 256;

std::mutex& HistoryMutex() {
  // The mutex is allocated once and never deleted, so a call made during static destruction still
  // finds it alive.
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::deque<AnimateWindowCall>& History() {
  static auto* history = new std::deque<AnimateWindowCall>;
  return *history;
}

}  // namespace

bool AnimateWindow(HWND hwnd, DWORD time_ms, DWORD flags) {
  if (!IsWindow(hwnd)) return false;
  {
    std::lock_guard<std::mutex> lock(HistoryMutex());
    History().push_back({hwnd, time_ms, flags});
    // The 257th record pushes out the oldest, so 256 remain when the lock is released.
    if (History().size() > kKeptCalls) History().pop_front();
  }
  // The lock is already released here, so code run by ShowWindow may itself use the history.
  ShowWindow(hwnd, (flags & AW_HIDE) ? SW_HIDE : SW_SHOWNORMAL);
  return true;
}

std::vector<AnimateWindowCall> AnimateWindowHistory() {
  std::lock_guard<std::mutex> lock(HistoryMutex());
  return {History().begin(), History().end()};
}

}  // namespace platform
