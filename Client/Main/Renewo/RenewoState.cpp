/*
 * Holds the run's lists, maps and install task as function-local statics, and carries interface
 * changes from any thread to the registered window. Each setter packs its arguments into a
 * function that RequestUi hands to the window's queue under g_window_mu. The window thread runs it
 * later, so a setter returns before its change is visible.
 */
#include "RenewoState.h"

#include <mutex>

#include "MainUIWnd.h"

namespace renewo {

namespace {

std::mutex g_window_mu;
CMainUIWnd* g_window = nullptr;

}  // namespace

std::vector<std::string>& VersionList() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& PackageUrlList() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& DigestList() {
  static std::vector<std::string> list;
  return list;
}

InstallUpdateTask& ProgramInstallTask() {
  static InstallUpdateTask task;
  return task;
}

PackageMap& ProgramPackageMap() {
  static PackageMap map;
  return map;
}

std::map<std::string, std::string>& ProgramPackageDigests() {
  static std::map<std::string, std::string> digests;
  return digests;
}

void ResetProgramState() {
  VersionList().clear();
  PackageUrlList().clear();
  DigestList().clear();
  ProgramInstallTask().thread.reset();
  ProgramInstallTask().running = 0;
  ProgramPackageMap().clear();
  ProgramPackageDigests().clear();
}

void RegisterWindow(CMainUIWnd* window) {
  std::lock_guard<std::mutex> lock(g_window_mu);
  g_window = window;
}

void UnregisterWindow(CMainUIWnd* window) {
  std::lock_guard<std::mutex> lock(g_window_mu);
  // Clears the pointer only for the window that holds it, so a window that was already replaced
  // leaves its successor registered.
  if (g_window == window) g_window = nullptr;
}

void RequestUi(std::function<void(CMainUIWnd&)> change) {
  // Held across Enqueue, so a window being destroyed waits in UnregisterWindow until the push is
  // done. The window's queue lock is taken inside this one; DrainChanges lets go of its lock
  // before running changes, so a change may call RequestUi.
  std::lock_guard<std::mutex> lock(g_window_mu);
  if (g_window) g_window->Enqueue(std::move(change));
}

void SetTipText(const std::string& text) {
  // Captured by value, because the caller's string may be gone when the change runs.
  RequestUi([text](CMainUIWnd& w) { w.ApplyTipText(text); });
}

void SetTipAttribute(const std::string& name, const std::string& value) {
  RequestUi([name, value](CMainUIWnd& w) { w.ApplyTipAttribute(name, value); });
}

void SetTipTextInColour(const std::string& text, const std::string& colour) {
  RequestUi([text, colour](CMainUIWnd& w) {
    w.ApplyTipText(text);
    w.ApplyTipAttribute("textcolor", colour);
  });
}

void SetTitleText(const std::string& text) {
  RequestUi([text](CMainUIWnd& w) { w.ApplyTitleText(text); });
}

void LockCloseButton() {
  RequestUi([](CMainUIWnd& w) { w.ApplyLockCloseButton(); });
}

void ShowProgressParts() {
  RequestUi([](CMainUIWnd& w) { w.ApplyShowProgressParts(); });
}

void SetProgressWidth(int width) {
  RequestUi([width](CMainUIWnd& w) { w.ApplyProgressWidth(width); });
}

void ShowCompletePanel() {
  RequestUi([](CMainUIWnd& w) { w.ApplyShowCompletePanel(); });
}

}  // namespace renewo
