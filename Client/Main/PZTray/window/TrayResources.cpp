#include "TrayResources.h"

#include <array>
#include <string>

#include "platform/paths.h"
#include "platform/ui.h"

namespace gantrel {
namespace traywindow {

const char kTrayWindowTitle[] = "PZTray";
const char kTrayWindowClass[] = "PZTRAY";
const char kSkinFolder[] = "skin";
const char kSkinArchive[] = "PZTrayRes.zip";
const char kConfirmLayout[] = "confirm.xml";

const char* BitmapFileName(int number) {
  // Names are made once; callers keep the pointer.
  static const std::array<std::string, 200> names = [] {
    std::array<std::string, 200> all;
    for (int i = 0; i < 200; ++i) all[i] = "splash/bmp" + std::to_string(i) + ".png";
    return all;
  }();
  return number >= 0 && number < 200 ? names[number].c_str() : "";
}

bool SetUpWindowKit(const std::string& tray_folder, std::string* error) {
  platform::ui::SetResourcePath(platform::JoinPath(tray_folder, kSkinFolder));
  return platform::ui::SetResourceZip(kSkinArchive, error);
}

}  // namespace traywindow
}  // namespace gantrel
