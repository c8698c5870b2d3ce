// Draws the tray's pictures into a folder that the build packs as "PZTrayRes.zip":
// the splash background (145, 640 x 400), the 18 frames of its progress strip (146 to 163,
// 140 x 5), the tray menu's pictures (136 to 144, 20 x 17), the tray icons (133 normal, 134
// unread), the confirmation's warning sign and the update check's spinner rotate01..24.png.
#include <cmath>
#include <cstdio>
#include <string>

#include "../TrayResources.h"
#include "platform/draw.h"
#include "platform/image.h"
#include "platform/paths.h"

namespace p = platform;
using gantrel::traywindow::BitmapFileName;

namespace {

bool Save(const std::string& folder, const std::string& name, const p::Bitmap32& bitmap) {
  std::string path = p::JoinPath(folder, name);
  p::CreateDirectories(p::DirName(path));
  std::string error;
  if (!p::SaveImageFile(path, bitmap, 90, &error)) {
    std::fprintf(stderr, "skingen: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

p::Bitmap32 Background() {
  p::Bitmap32 bg(640, 400);
  for (int y = 0; y < 400; ++y) {
    uint8_t shade = static_cast<uint8_t>(40 + y * 60 / 400);
    p::FillRect(&bg, p::RECT{0, y, 640, y + 1},
                p::MakeArgb(0xFF, 16, shade, static_cast<uint8_t>(120 + shade)));
  }
  p::Font title{40, true};
  std::string name = "Vantrel";
  p::DrawText(&bg, (640 - p::MeasureText(name, title)) / 2, 140, name, title, 0xFFFFFFFFu);
  // The strip's track, under the frames drawn at ((640 - 140) / 2, 266).
  p::FillRect(&bg, p::RECT{248, 264, 392, 273}, 0xFF0B2A4Au);
  return bg;
}

p::Bitmap32 StripFrame(int index) {
  p::Bitmap32 frame(140, 5, 0xFF1C3D66u);
  int left = index * 140 / gantrel::traywindow::kSplashFrameCount;
  for (int x = 0; x < 28; ++x) {
    int column = (left + x) % 140;
    p::FillRect(&frame, p::RECT{column, 0, column + 1, 5}, 0xFF7FD3FFu);
  }
  return frame;
}

p::Bitmap32 WarningSign() {
  p::Bitmap32 sign(48, 48, 0);
  for (int y = 4; y < 44; ++y) {
    int half = (y - 4) * 22 / 40;
    p::FillRect(&sign, p::RECT{24 - half, y, 24 + half + 1, y + 1}, 0xFFF5A623u);
  }
  p::FillRect(&sign, p::RECT{22, 16, 27, 33}, 0xFFFFFFFFu);
  p::FillRect(&sign, p::RECT{22, 36, 27, 41}, 0xFFFFFFFFu);
  return sign;
}

// Frame `index` (1 to 24) of the update check's spinner: twelve dots on a ring, the bright
// one a half step further each frame.
p::Bitmap32 RotateFrame(int index) {
  p::Bitmap32 frame(64, 64, 0);
  for (int dot = 0; dot < 12; ++dot) {
    double angle = (dot * 30 + (index - 1) * 15) * 3.14159265358979 / 180;
    int cx = 32 + static_cast<int>(24 * std::sin(angle));
    int cy = 32 - static_cast<int>(24 * std::cos(angle));
    uint8_t alpha = static_cast<uint8_t>(dot == 0 ? 0xFF : 0x30 + dot * 8);
    p::FillRect(&frame, p::RECT{cx - 3, cy - 3, cx + 4, cy + 4},
                p::MakeArgb(alpha, 0x2F, 0x7B, 0xD8));
  }
  return frame;
}

// The tray menu's pictures, 20 x 17 as the menu resource has them: exit (136), main panel
// (137), message center (138), feedback (139), update check with an update waiting (143, a
// red mark) and without (144).
p::Bitmap32 MenuPicture(int number) {
  p::Bitmap32 pic(20, 17, 0);
  const p::Argb blue = 0xFF2F7BD8u, grey = 0xFF7A7A7Au, red = 0xFFE53935u;
  switch (number) {
    case gantrel::traywindow::kBitmapExit:  // a power sign
      for (int a = 40; a <= 320; a += 8) {
        const double r = a * 3.14159265358979 / 180;
        p::DrawLine(&pic, 10 + 6 * std::sin(r), 9 - 6 * std::cos(r), 10 + 6 * std::sin(r + 0.14),
                    9 - 6 * std::cos(r + 0.14), grey, 2);
      }
      p::DrawLine(&pic, 10, 1, 10, 8, grey, 2);
      break;
    case gantrel::traywindow::kBitmapMainPanel:  // a window
      p::FillRect(&pic, p::RECT{2, 2, 18, 15}, blue);
      p::FillRect(&pic, p::RECT{4, 6, 16, 13}, 0xFFFFFFFFu);
      break;
    case gantrel::traywindow::kBitmapMsgCenter:  // an envelope
      p::FillRect(&pic, p::RECT{2, 3, 18, 14}, blue);
      p::DrawLine(&pic, 2, 3, 10, 9, 0xFFFFFFFFu, 1.5);
      p::DrawLine(&pic, 18, 3, 10, 9, 0xFFFFFFFFu, 1.5);
      break;
    case gantrel::traywindow::kBitmapFeedback:  // a speech bubble
      p::FillRect(&pic, p::RECT{2, 2, 18, 11}, blue);
      p::DrawLine(&pic, 6, 11, 5, 15, blue, 2);
      break;
    case gantrel::traywindow::kBitmapUpdateAvailable:
    case gantrel::traywindow::kBitmapUpdateNone: {  // an arrow down, red-marked when waiting
      const bool waiting = number == gantrel::traywindow::kBitmapUpdateAvailable;
      const p::Argb ink = waiting ? blue : grey;
      p::FillRect(&pic, p::RECT{8, 2, 12, 10}, ink);
      for (int y = 9; y < 15; ++y)
        p::FillRect(&pic, p::RECT{10 - (15 - y), y, 10 + (15 - y), y + 1}, ink);
      if (waiting) p::FillRect(&pic, p::RECT{14, 0, 20, 6}, red);
      break;
    }
    default:
      break;
  }
  return pic;
}

// The tray icons, 32 x 32 and opaque to the edge, so a tray of any colour shows them alike:
// a "V" on the suite's blue (133), and with unread messages a red mark at the top right (134).
p::Bitmap32 TrayIcon(int number) {
  p::Bitmap32 icon(32, 32, 0xFF1E88E5u);
  p::DrawLine(&icon, 8, 8, 16, 25, 0xFFFFFFFFu, 4);
  p::DrawLine(&icon, 24, 8, 16, 25, 0xFFFFFFFFu, 4);
  if (number == gantrel::traywindow::kIconTrayUnread) {
    p::FillRect(&icon, p::RECT{18, 0, 32, 14}, 0xFFFFFFFFu);
    p::FillRect(&icon, p::RECT{20, 2, 32, 12}, 0xFFE53935u);
    p::FillRect(&icon, p::RECT{21, 1, 31, 13}, 0xFFE53935u);
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen <output folder>\n");
    return 2;
  }
  std::string out = argv[1];
  using namespace gantrel::traywindow;
  bool ok = Save(out, BitmapFileName(kBitmapSplashBackground), Background());
  for (int i = 0; i < kSplashFrameCount; ++i)
    ok = Save(out, BitmapFileName(kBitmapSplashFirstFrame + i), StripFrame(i)) && ok;
  ok = Save(out, "confirm/warn.png", WarningSign()) && ok;
  for (int number : {kBitmapExit, kBitmapMainPanel, kBitmapMsgCenter, kBitmapFeedback,
                     kBitmapUpdateAvailable, kBitmapUpdateNone})
    ok = Save(out, BitmapFileName(number), MenuPicture(number)) && ok;
  for (int number : {kIconTrayNormal, kIconTrayUnread})
    ok = Save(out, IconFileName(number), TrayIcon(number)) && ok;
  for (int i = 1; i <= 24; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "rotate%02d.png", i);
    ok = Save(out, name, RotateFrame(i)) && ok;
  }
  return ok ? 0 : 1;
}
