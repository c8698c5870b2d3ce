/*
 * Keeps keyboard, mouse button, cursor and touch state in process memory, where setters write it
 * and queries read it back. Button swap and touch follow environment variables until their setter
 * is called. Code that probes for touch support gets the functions by name from GetUser32Proc,
 * which yields nothing while touch is unavailable. The key and touch window sets share g_mu; the
 * single values are atomics.
 */
#include "platform/input.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/paths.h"

namespace platform {
namespace {

std::mutex g_mu;
std::set<int> g_keys_down;
std::set<HWND> g_touch_windows;
std::atomic<int> g_swap{-1};   // -1: from the environment
std::atomic<int> g_touch{-1};  // -1: from the environment
std::atomic<HCURSOR> g_cursor{0};
std::atomic<int> g_show_count{0};
// Counting starts well above 0, which LoadCursorFromFile returns for failure.
std::atomic<int> g_next_cursor{0x10000};

bool EnvOn(const char* name) {
  const char* value = std::getenv(name);
  // Only the exact text "1" turns a setting on; "true" or "yes" leaves it off.
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

short GetAsyncKeyState(int virtual_key) {
  std::lock_guard<std::mutex> lock(g_mu);
  bool down = g_keys_down.count(virtual_key) != 0;
  // The generic Alt is down while either side is.
  if (virtual_key == VK_MENU)
    down = down || g_keys_down.count(VK_LMENU) || g_keys_down.count(VK_RMENU);
  // The top bit makes the short negative while the key is down, so callers may test the sign. The
  // low bit is not reported.
  return down ? static_cast<short>(0x8000) : 0;
}

void SetAsyncKeyState(int virtual_key, bool down) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (down) {
    g_keys_down.insert(virtual_key);
  } else {
    g_keys_down.erase(virtual_key);
  }
}

void SetSwapButton(bool swapped) { g_swap = swapped ? 1 : 0; }

bool SwapButton() {
  // Read once, so both tests below use the same value even if another thread sets it in between.
  int swap = g_swap.load();
  return swap < 0 ? EnvOn("VANTREL_SWAPBUTTON") : swap == 1;
}

HCURSOR LoadCursorFromFile(const std::string& path) {
  if (!FileExists(path)) return 0;
  std::ifstream in(path, std::ios::binary);
  unsigned char head[4] = {0};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A cursor (type 2) or icon (type 1) directory, or an animated cursor's RIFF header.
  bool resource = head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0;
  bool riff = std::memcmp(head, "RIFF", 4) == 0;
  // A file shorter than four bytes leaves the stream failed and is refused. Beyond these bytes the
  // content is not checked, and loading a file twice gives two handles.
  if (!in || !(resource || riff)) return 0;
  return g_next_cursor++;
}

HCURSOR SetCursor(HCURSOR cursor) { return g_cursor.exchange(cursor); }
HCURSOR GetCursor() { return g_cursor.load(); }
int ShowCursor(bool show) { return show ? ++g_show_count : --g_show_count; }

void SetTouchAvailable(bool available) { g_touch = available ? 1 : 0; }

bool TouchAvailable() {
  int touch = g_touch.load();
  return touch < 0 ? EnvOn("VANTREL_TOUCH") : touch == 1;
}

void* GetUser32Proc(const std::string& name) {
  if (!TouchAvailable()) return nullptr;
  // The cast loses the signature, so the caller must cast back to the function's exact type before
  // calling.
  if (name == "RegisterTouchWindow") return reinterpret_cast<void*>(&RegisterTouchWindow);
  if (name == "UnregisterTouchWindow") return reinterpret_cast<void*>(&UnregisterTouchWindow);
  if (name == "CloseTouchInputHandle") return reinterpret_cast<void*>(&CloseTouchInputHandle);
  if (name == "GetTouchInputInfo") return reinterpret_cast<void*>(&GetTouchInputInfo);
  return nullptr;
}

bool RegisterTouchWindow(HWND hwnd, unsigned long /*flags*/) {
  if (!TouchAvailable() || !IsWindow(hwnd)) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  g_touch_windows.insert(hwnd);
  return true;
}

bool UnregisterTouchWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Touch need not be available here, so a window can still be removed after it was switched off.
  return g_touch_windows.erase(hwnd) != 0;
}

bool IsTouchWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_touch_windows.count(hwnd) != 0;
}

// No touch screen delivers here: there is never touch input to read.
bool CloseTouchInputHandle(HTOUCHINPUT input) { return input != nullptr; }
bool GetTouchInputInfo(HTOUCHINPUT, unsigned, void*, int) { return false; }

}  // namespace platform
