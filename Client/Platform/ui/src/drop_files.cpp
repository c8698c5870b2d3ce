/*
 * Keeps the set of windows that accept dropped files and a table of drops not yet finished, both
 * under one mutex. InjectDropFiles stores the paths under a new handle and posts WM_DROPFILES with
 * it; the receiver reads the paths by index and calls DragFinish, which frees the entry.
 */
#include "platform/drop_files.h"

#include <map>
#include <mutex>
#include <set>

namespace platform {

namespace {
std::mutex g_mu;
std::set<HWND> g_accepting;
std::map<HDROP, std::vector<std::string>> g_drops;  // until DragFinish
HDROP g_next_drop = 0x1000;
}  // namespace

void DragAcceptFiles(HWND hwnd, bool accept) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (accept) {
    g_accepting.insert(hwnd);
  } else {
    g_accepting.erase(hwnd);
  }
}

bool AcceptsDroppedFiles(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_accepting.count(hwnd) > 0 && IsWindow(hwnd);
}

UINT DragQueryFileCount(HDROP drop) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_drops.find(drop);
  return it == g_drops.end() ? 0 : static_cast<UINT>(it->second.size());
}

std::string DragQueryFile(HDROP drop, UINT index) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_drops.find(drop);
  if (it == g_drops.end() || index >= it->second.size()) return std::string();
  return it->second[index];
}

void DragFinish(HDROP drop) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_drops.erase(drop);
}

bool InjectDropFiles(HWND hwnd, const std::vector<std::string>& paths) {
  // This check locks g_mu itself, so it has to finish before the block below takes the same
  // non-recursive mutex.
  if (!AcceptsDroppedFiles(hwnd)) return false;
  HDROP drop;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    drop = g_next_drop++;
    g_drops[drop] = paths;
  }
  if (PostMessage(hwnd, WM_DROPFILES, drop, 0)) return true;
  // The handle reached nobody, so nobody else would free its entry.
  DragFinish(drop);
  return false;
}

}  // namespace platform
