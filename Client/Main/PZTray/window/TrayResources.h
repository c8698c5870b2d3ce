#pragma once
// The tray's resources: numbers the platform keeps for icons and menu pictures, and the
// names of its skin files in "skin\\PZTrayRes.zip".
#include <string>

namespace gantrel {
namespace traywindow {

constexpr int kIdsAppTitle = 103;   // "PZTray"
constexpr int kIdcTrayClass = 109;  // "PZTRAY"
constexpr int kIconLarge = 107;
constexpr int kIconSmall = 108;
constexpr int kIconTrayNormal = 133;
constexpr int kIconTrayUnread = 134;
constexpr int kMenuTray = 135;
constexpr int kBitmapExit = 136;
constexpr int kBitmapMainPanel = 137;
constexpr int kBitmapMsgCenter = 138;
constexpr int kBitmapFeedback = 139;
constexpr int kBitmapUpdateAvailable = 143;
constexpr int kBitmapUpdateNone = 144;
constexpr int kBitmapSplashBackground = 145;
constexpr int kBitmapSplashFirstFrame = 146;  // 146 to 163: the progress strip
constexpr int kSplashFrameCount = 18;

extern const char kTrayWindowTitle[];  // "PZTray"
extern const char* const kTrayTip;  // the suite's display name: the icon's tip, the splash's title
extern const char kTrayWindowClass[];  // "PZTRAY"
extern const char kSkinFolder[];       // "skin"
extern const char kSkinArchive[];      // "PZTrayRes.zip"
extern const char kConfirmLayout[];    // "confirm.xml"

// The skin file that holds bitmap `number` ("splash/bmp145.png", ...).
const char* BitmapFileName(int number);
// The skin file that holds icon `number` ("tray/icon133.png", ...).
const char* IconFileName(int number);

// Start-up step 14: the window kit takes its skins from "skin" in the tray folder and the
// archive "PZTrayRes.zip" there. False (with `error`) when the archive cannot be opened; the
// folder stays the source then.
bool SetUpWindowKit(const std::string& tray_folder, std::string* error = nullptr);

}  // namespace traywindow
}  // namespace gantrel
