#pragma once
// The update prompt: the new version and its notes from "upgrade.json" (which it deletes),
// and the user's answer as the exit code, 0 for yes and -1 for anything else.
#include <string>

#include "platform/ui_frame.h"

namespace nudgebox {

class CUpgradeFrameWnd : public platform::ui::FrameWindow {
 public:
  // `folder`: where "upgrade.json" lies; `forced`: the close and cancel buttons are disabled.
  CUpgradeFrameWnd(std::string folder, bool forced) : folder_(std::move(folder)), forced_(forced) {}

  std::string GetWindowClassName() const override { return "UIPromptUpgradeFrame"; }
  std::string GetSkinFile() const override { return "upgrade.xml"; }
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void Notify(const platform::ui::Notification& n) override;

  bool accepted() const { return accepted_; }

 private:
  void OnFrameCreated() override;
  // Reads the record's first line into the labels and deletes the file; -1, with nothing
  // shown or deleted, when there is no plain file of its own to read.
  int LoadUpgradeJson();
  void Accept();

  std::string folder_;
  bool forced_;
  bool accepted_ = false;
};

// The whole run from the program's folder; the exit code (-1 too when the window cannot be
// made, its reason then on standard error).
int RunNudgebox(const std::string& folder, bool forced);

}  // namespace nudgebox
