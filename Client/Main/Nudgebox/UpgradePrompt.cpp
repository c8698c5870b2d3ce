#include "UpgradePrompt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "UpgradeRecord.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/stop_signals.h"

namespace nudgebox {

namespace p = platform;

// The record is one line of at most 1023 bytes; anything far larger is no record.
constexpr size_t kMaxRecordBytes = 64 * 1024;

p::LRESULT CUpgradeFrameWnd::HandleMessage(p::UINT message, p::WPARAM wparam, p::LPARAM lparam) {
  if (message == p::WM_KEYDOWN && wparam == p::VK_RETURN) {
    Accept();
    return 0;
  }
  if (message == p::WM_KEYDOWN && wparam == p::VK_ESCAPE) {
    Close(p::IDCANCEL);
    return 0;
  }
  return FrameWindow::HandleMessage(message, wparam, lparam);
}

void CUpgradeFrameWnd::Notify(const p::ui::Notification& n) {
  if (n.type != "click" || !n.sender) return;
  const std::string& name = n.sender->GetName();
  if (name == "okBtn") {
    Accept();
  } else if (name == "closeBtn" || name == "cancelBtn") {
    Close(p::IDCANCEL);
  }
}

void CUpgradeFrameWnd::Accept() {
  accepted_ = true;
  Close(p::IDOK);
}

void CUpgradeFrameWnd::OnFrameCreated() {
  if (forced_) {
    for (const char* name : {"closeBtn", "cancelBtn"})
      if (auto* button = manager_.FindControl(name)) button->SetEnabled(false);
  }
  LoadUpgradeJson();
}

int CUpgradeFrameWnd::LoadUpgradeJson() {
  const std::string path = p::JoinPath(folder_, "upgrade.json");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  // Only a record the tray wrote is shown: a plain file of its own, never what a link planted
  // there names. Anything else is left where it is, and the layout's own texts show.
  std::string text, error;
  if (!p::ReadRegularFile(path, kMaxRecordBytes, &text, &error, /*follow_links=*/false)) {
    std::cout << error << std::endl;
    return -1;
  }
  text = text.substr(0, text.find('\n'));
  upgrade_record::UpgradeInfo info;
  bool read =
      upgrade_record::ParseUpgradeInfo(text, upgrade_record::Reader::kNudgebox, &info, &error);
  // The version shows as soon as it was read, the notes only when they were.
  if (!info.version.empty() || read)
    if (auto* label = manager_.FindControl("verLabel")) label->SetText(info.version);
  upgrade_record::ShowFeatureLines(manager_, info.features);
  if (!read) std::cout << error << std::endl;
  unlink(path.c_str());
  return 0;
}

int RunNudgebox(const std::string& folder, bool forced) {
  std::string why;
  if (!p::PersonCanSee(&why)) {
    // A prompt no one can see (no display, or the windows kept off it) would wait for ever,
    // and the tray's start with it.
    std::cerr << "Nudgebox: no one can be asked, so nothing is accepted: " << why << std::endl;
    return -1;
  }
  p::ui::SetResourcePath(p::JoinPath(folder, "skin"));
  std::string error;
  if (!p::ui::SetResourceZip(p::JoinPath(folder, "skin/PZTrayRes.zip"), &error))
    std::cout << error << std::endl;
  CUpgradeFrameWnd window(folder, forced);
  if (!window.Create(nullptr, "", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 572)) {
    // A prompt that could not ask has no yes to give; the reason goes to the tray's log.
    std::cerr << "Nudgebox: the prompt cannot be shown, so nothing is accepted: "
              << window.last_error() << std::endl;
    return -1;
  }
  window.CenterWindow();
  window.ShowWindow();
  {
    // A stop signal, or the end of the display, is a refusal, ended the way the close button
    // ends it.
    p::StopSignals signals([&window](int) { window.Close(p::IDCANCEL); });
    // Nor does a display the prompt cannot show on (one that refuses the program, say) leave
    // anyone to answer it.
    p::DisplayLostWatch unseen([&window] { window.Close(p::IDCANCEL); });
    p::RunMessageLoop();
  }
  return window.accepted() ? 0 : -1;
}

}  // namespace nudgebox
