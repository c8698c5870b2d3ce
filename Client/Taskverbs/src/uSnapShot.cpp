/*
 * Captures part of the foreground window as a BMP and announces the file on the message hub.
 * TSnapShot::Execute checks its argument first, then captures, stretches and writes, and calls
 * TellReader only after the write succeeded. Problems up to the write leave as exceptions, while a
 * hub that cannot be reached never undoes the saved picture. The callback command only passes its
 * argument on as a script event.
 */
#include "uSnapShot.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "platform/draw.h"
#include "platform/file_write.h"
#include "platform/image.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "uCommUtil.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

// The page names the file; the folder it goes into is the page's other argument, so the
// name itself must stay a plain name.
void CheckFileName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"/\\") != std::u16string::npos)
    throw std::invalid_argument("snapshot file name must be a plain name: '" + ToUtf8(name) + "'");
}

void Ignore(const char*) {}

// One connection per message; the hub's answers are of no interest here.
void TellReader(const std::string& data) {
  // rc keeps the first failure: nothing is sent unless the open succeeded. Close and destroy
  // follow in both cases, so the client is released on each path.
  PZmcHandle client = PZmcClientCreate(&Ignore, &Ignore);
  if (!client) return;
  int rc = PZmcClientOpen(client, nullptr);
  if (rc == PZMC_OK) rc = PZmcClientSend(client, "snapshotInfo", "eb", data.c_str());
  if (rc != PZMC_OK) LoggerError("TSnapShot: message hub not reached (%d)", rc);
  PZmcClientClose(client);
  PZmcClientDestroy(client);
}

}  // namespace

std::u16string TSnapShot::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(cmdGet, u"|");
  // Items after the sixth are ignored, so a folder containing '|' would be cut at that character.
  if (items.size() < 6)
    throw std::out_of_range("List index out of bounds (" + std::to_string(items.size()) + ")");
  const std::u16string& file_name = items[0];
  const int left = StrToInt(items[1]), top = StrToInt(items[2]);
  const int right = StrToInt(items[3]), bottom = StrToInt(items[4]);
  const std::u16string& folder = items[5];
  CheckFileName(file_name);

  // Without a foreground window the whole screen stands in for it.
  platform::RECT window;
  platform::HWND foreground = platform::GetForegroundWindow();
  if (!foreground || !platform::GetWindowRect(foreground, &window))
    window = platform::RECT{0, 0, platform::GetSystemMetrics(platform::SM_CXSCREEN),
                            platform::GetSystemMetrics(platform::SM_CYSCREEN)};
  if (window.width() <= 0 || window.height() <= 0)
    throw std::runtime_error("snapshot: the window has no area");

  // The page counts from the window's corner, the capture from the screen's. With the window at
  // 100,50 the items 10|20|210|120 give the screen rectangle 110,70 to 310,170.
  const platform::RECT part{window.left + left, window.top + top, window.left + right,
                            window.top + bottom};
  platform::Bitmap32 picture;
  std::string error;
  if (!platform::CaptureScreen(part, &picture, &error))
    throw std::runtime_error("snapshot: " + error);
  // The output has the window's size whatever part was taken, so proportions may change: a 200x100
  // part of an 800x600 window is stretched to 800x600.
  platform::Bitmap32 bitmap(window.width(), window.height(), 0xFF000000u);
  platform::StretchBlit(&bitmap, platform::RECT{0, 0, window.width(), window.height()}, picture);

  // No separator is added: "/tmp/a" and "b.bmp" give "/tmp/ab.bmp", so the folder must end with
  // one.
  const std::u16string path = folder + file_name;
  std::vector<uint8_t> bytes;
  platform::EncodeBmp(bitmap, &bytes);
  if (!platform::ReplaceFile(NativePath(path), std::string(bytes.begin(), bytes.end())))
    throw std::runtime_error("snapshot: cannot write " + ToUtf8(path));
  TellReader("screenshot|" + ToUtf8(path));
  return u"";
}

std::u16string TCmdScreenShotCallBack::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"screenshot", path);
  return u"";
}

}  // namespace taskverbs
