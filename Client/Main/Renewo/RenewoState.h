#pragma once
// What the update client keeps for its whole run: the server's package lists, the finished
// packages, and the way worker threads reach the window.
//
// Worker threads never touch a control and never wait for the window thread (which itself
// waits for the download manager when it closes): each change is queued and posted to the
// window, which applies it on its own thread. Changes requested while no window is there
// are dropped.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "UpdateTasks.h"

namespace renewo {

class CMainUIWnd;

// Appended by the server query; read by position afterwards.
std::vector<std::string>& VersionList();
std::vector<std::string>& PackageUrlList();
// A package's "sha256" (empty when it had none), at the same positions.
std::vector<std::string>& DigestList();
// Filled as packages arrive; copied into the install task when the last has.
PackageMap& ProgramPackageMap();
// Version to the SHA-256 of its package as it arrived, beside ProgramPackageMap.
std::map<std::string, std::string>& ProgramPackageDigests();
// The installation, started from the download manager's thread after the last package.
InstallUpdateTask& ProgramInstallTask();
// A fresh run inside a test program.
void ResetProgramState();

void RegisterWindow(CMainUIWnd* window);
void UnregisterWindow(CMainUIWnd* window);
void RequestUi(std::function<void(CMainUIWnd&)> change);

// The window's label operations, from any thread. Texts are UTF-8.
void SetTipText(const std::string& text);
void SetTipAttribute(const std::string& name, const std::string& value);
// The text and its colour in one change, so the window never shows one without the other.
void SetTipTextInColour(const std::string& text, const std::string& colour);
void SetTitleText(const std::string& text);
void LockCloseButton();
void ShowProgressParts();
void SetProgressWidth(int width);
void ShowCompletePanel();

// The red of failures and of the installing text.
constexpr const char* kRed = "#FFe52a2a";

}  // namespace renewo
