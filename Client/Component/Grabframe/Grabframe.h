#pragma once
// Grabframe: one rectangle screen shot. The screen is frozen at start, two full-screen
// top-most layers show it (below) and a dim cover with a clear hole for the selection
// (above); the buttons beside a finished selection come from the skin's "ScreenShot.json".
// A save writes the cut-out as JPEG under the signed-in user's folder and tells the e-book
// reader and the message center where it is.
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/window.h"

namespace grabframe {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// Which edges a mouse action grabs.
enum SelectionPart : int {
  PartNone = 0,
  PartLeft = 1,
  PartRight = 2,
  PartTop = 4,
  PartBottom = 8,
  PartMove = 15,
};

// Selection states; adjusting is 16 + the grabbed part (17 to 31).
enum ShotStateValue : int { ShotIdle = 0, ShotDragging = 1, ShotSelected = 2, ShotAdjusting = 16 };

constexpr UINT CMD_SHOT_CLOSE = 105;
constexpr UINT WM_USER_SHOTDONE = platform::WM_USER + 101;  // 1125, to the tool bar
constexpr char kShotMutexName[] = "ScreenShot_AC03C1CD-05EA-238C-9A1B-618744237082";
constexpr char kToolBarTitle[] = "ZurarUD_AC03C1CD-05EA-238C-9A1B-618744237082";
constexpr char kShotTitle[] = "ScreenShot";  // string 103
constexpr char kShotClass[] = "SCREENSHOT";  // string 109
constexpr char kBookFormClass[] = "TkelmBookForm";

constexpr platform::COLORREF kDimColour = platform::RGB(30, 30, 30);
constexpr platform::COLORREF kHoleKey = platform::RGB(254, 254, 254);
constexpr uint8_t kDimAlpha = 225;
constexpr int kGrabMargin = 5;
constexpr int kHandleHalf = 5;
constexpr int kBarGap = 5;
constexpr int kFirstButtonId = 1025;
// A hung e-book reader must not keep the full-screen top-most layers up.
constexpr UINT kCopyDataWaitMs = 5000;
// Sizes read from files others write.
constexpr size_t kMaxConfigBytes = 1 << 20;
constexpr size_t kMaxLoginFileBytes = 64 << 10;
// A button is a window of its own and the bar their row: sides past these are no
// configuration anyone meant, and the bar's width must stay far from int's range.
constexpr int kMaxButtonSide = 4096;
constexpr int kMaxBarWidth = 4 * kMaxButtonSide;

struct SelectionRectValue {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct ShotButton {
  int id = 0;
  HWND window = nullptr;
  HWND parent = nullptr;
  platform::Bitmap32 normalBitmap;
  platform::Bitmap32 pushedBitmap;  // empty: none
  std::string type, name, wsAction;
  int offsetX = 0, width = 0, height = 0;
  bool autoUpload = false;
};

struct ShotButtonSet {
  std::vector<ShotButton> buttons;  // ascending id
  int buttonHeight = 0;
  int barWidth = 0;
  const ShotButton* Find(int id) const;
};

// The process-wide values of one run.
struct Shot {
  std::string shotUrl = "ws://127.0.0.1:9980";
  std::string shotPeer = "all";
  int screenWidth = 0, screenHeight = 0, screenBitsPerPixel = 0;
  platform::Bitmap32 FrozenScreen;
  // FrozenScreen under DimLayer's colour and alpha, for a screen that does not blend layers
  // itself (empty on one that does): DimLayer then shows this instead of a solid colour.
  platform::Bitmap32 DimmedScreen;
  std::string skinFolder;  // ends with '/'
  std::string rootFolder;
  HWND ScreenLayer = nullptr, DimLayer = nullptr;
  int ShotState = ShotIdle;
  SelectionRectValue SelectionRect;
  int cursorX = 0, cursorY = 0, anchorX = 0, anchorY = 0;
  int barX = 0, barY = 0;
  ShotButtonSet buttonSet;
};

// Selection (ordering writes the ordered corners back).
void OrderSelection(Shot& shot);
int HitTestSelection(Shot& shot, int x, int y);
void DragSelection(Shot& shot);
void PlaceButtonBar(Shot& shot);
// The whole of DimLayer's picture for the current state, into `surface` (screen-sized).
void PaintDimLayer(const Shot& shot, platform::Bitmap32* surface);
// Fills DimmedScreen when nothing composes the layers (no compositing manager on X11).
void PrepareDimLayer(Shot& shot);
// The IDC_* cursor a part shows in ShotSelected.
int CursorForPart(int part);

// Start-up steps.
void GrabframeCommandLine(Shot& shot, int argc, char** argv);
bool CaptureScreen(Shot& shot);
bool ResolveShotFolders(Shot& shot, const std::string& program_path);
bool LoadScreenShotConfig(Shot& shot);
bool CreateShotWindows(Shot& shot);
void ShowButtonBar(Shot& shot);
void HideButtonBar(Shot& shot);

// Buttons and saving.
void DrawShotButton(const ShotButton& button, const platform::DRAWITEMSTRUCT& item);
void OnShotButtonClick(Shot& shot, const ShotButton& button);
// The login name from rootFolder/users/awdlog.cr: a plain name that can be a folder, else
// "defaultuser".
std::string ReadLoginName(const std::string& root_folder);
bool IsPlainFolderName(const std::string& name);
struct ShotPaths {
  std::string picturePath;
  std::string markerPath;  // only with autoUpload
};
// The picture's folder and name as of now (created folder; the name not yet taken).
bool BuildShotPaths(const Shot& shot, bool autoUpload, ShotPaths* paths);
bool MakeGuidName(std::string* name);
// The selection, clipped to FrozenScreen (black beyond it), inclusive of right and bottom.
platform::Bitmap32 CutSelection(Shot& shot);
bool SaveSelection(Shot& shot, bool autoUpload, ShotPaths* saved);
void NotifyScreenshotSaved(const Shot& shot, const ShotPaths& paths, const std::string& wsAction);

// The window procedure of both layers, acting on the running Shot (set by GrabframeMain, or
// by RegisterShotClass's caller through SetRunningShot).
LRESULT ShotWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void SetRunningShot(Shot* shot);
bool RegisterShotClass();

// The program: exit code 0 after a normal end or for a second instance, 1 when the start
// failed (the tool bar still hears WM_USER_SHOTDONE then).
int GrabframeMain(int argc, char** argv);

}  // namespace grabframe
