#include "TrayResources.h"

#include <array>
#include <string>

#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/ui.h"

namespace gantrel {
namespace traywindow {

const char kTrayWindowTitle[] = "PZTray";
const char* const kTrayTip = platform::kSuiteDisplayName;
const char kTrayWindowClass[] = "PZTRAY";
const char kSkinFolder[] = "skin";
const char kSkinArchive[] = "PZTrayRes.zip";
const char kConfirmLayout[] = "confirm.xml";

namespace {

// Names are made once; callers keep the pointer.
using FileNames = std::array<std::string, 200>;
FileNames MakeNames(const std::string& prefix) {
  FileNames all;
  for (int i = 0; i < 200; ++i) all[i] = prefix + std::to_string(i) + ".png";
  return all;
}
const char* Lookup(const FileNames& names, int number) {
  return number >= 0 && number < 200 ? names[number].c_str() : "";
}

}  // namespace

const char* BitmapFileName(int number) {
  static const FileNames names = MakeNames("splash/bmp");
  return Lookup(names, number);
}

const char* IconFileName(int number) {
  static const FileNames names = MakeNames("tray/icon");
  return Lookup(names, number);
}

bool SetUpWindowKit(const std::string& tray_folder, std::string* error) {
  platform::ui::SetResourcePath(platform::JoinPath(tray_folder, kSkinFolder));
  return platform::ui::SetResourceZip(kSkinArchive, error);
}

}  // namespace traywindow
}  // namespace gantrel
