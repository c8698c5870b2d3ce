// The program's start, its two layers with their one window procedure, and its end.
#include "Grabframe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/display.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/stop_signals.h"
#include "platform/sync.h"

namespace grabframe {

namespace {

Shot* g_shot = nullptr;  // the running shot, for the window procedure

constexpr platform::DWORD kLayerExStyle =
    platform::WS_EX_LAYERED | platform::WS_EX_TOOLWINDOW | platform::WS_EX_TOPMOST;

// Marks the whole of DimLayer for painting. Paint also shows or hides the button bar by the state,
// so a state change needs this call to show on the screen.
void RepaintDim(Shot& shot) { platform::InvalidateRect(shot.DimLayer, nullptr, false); }

void SetShotCursor(Shot& shot, int cursor) {
  platform::SetClassLongPtr(shot.DimLayer, platform::GCLP_HCURSOR,
                            platform::LoadCursor(nullptr, cursor));
}

LRESULT Default(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return platform::DefWindowProc(hwnd, message, wparam, lparam);
}

// Runs the selection through its states. A left press in ShotIdle starts ShotDragging, the release
// gives ShotSelected, and a press on a part of the selection adjusts it until the next release. A
// right click drops a selection, or closes the shot when there is none. Messages that do not fit
// the state go to the default handler.
LRESULT OnMouse(Shot& shot, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const int x = platform::GET_X_LPARAM(lparam), y = platform::GET_Y_LPARAM(lparam);
  // Stored first, because DragSelection gets only the shot and no coordinates.
  shot.cursorX = x;
  shot.cursorY = y;
  // While a part is dragged the state is ShotAdjusting plus that part's number, so each value
  // above ShotAdjusting means an adjustment under way.
  const bool adjusting = shot.ShotState > ShotAdjusting;
  auto& r = shot.SelectionRect;
  switch (message) {
    case platform::WM_MOUSEMOVE:
      if (shot.ShotState == ShotSelected) {
        SetShotCursor(shot, CursorForPart(HitTestSelection(shot, x, y)));
      } else if (shot.ShotState == ShotDragging) {
        r.x2 = x, r.y2 = y;
        RepaintDim(shot);
      } else if (adjusting) {
        DragSelection(shot);
        RepaintDim(shot);
      } else {
        return Default(hwnd, message, wparam, lparam);
      }
      return 0;
    case platform::WM_LBUTTONDOWN:
      if (shot.ShotState == ShotIdle) {
        // Begins as a point. Moves change only x2 and y2, so the second corner may lie left of or
        // above the first.
        r = {x, y, x, y};
        shot.ShotState = ShotDragging;
        return 0;
      }
      if (shot.ShotState == ShotSelected) {
        int part = HitTestSelection(shot, x, y);
        if (part == PartNone) return Default(hwnd, message, wparam, lparam);
        shot.anchorX = x, shot.anchorY = y;
        HideButtonBar(shot);
        shot.ShotState = ShotAdjusting + part;
        return 0;
      }
      return Default(hwnd, message, wparam, lparam);
    case platform::WM_LBUTTONUP:
      if (shot.ShotState == ShotDragging) {
        r.x2 = x, r.y2 = y;
      } else if (adjusting) {
        DragSelection(shot);
      } else {
        return Default(hwnd, message, wparam, lparam);
      }
      // The bar gets its place before the state becomes ShotSelected and the repaint is asked for,
      // since Paint then shows it.
      PlaceButtonBar(shot);
      shot.ShotState = ShotSelected;
      RepaintDim(shot);
      return 0;
    default:  // WM_RBUTTONUP
      if (shot.ShotState == ShotIdle) {
        platform::SendMessage(hwnd, platform::WM_COMMAND, CMD_SHOT_CLOSE, 0);
        return 0;
      }
      if (shot.ShotState == ShotSelected) {
        SetShotCursor(shot, platform::IDC_CROSS);
        HideButtonBar(shot);
        shot.ShotState = ShotIdle;
        RepaintDim(shot);
        return 0;
      }
      return Default(hwnd, message, wparam, lparam);
  }
}

void Paint(Shot& shot, HWND hwnd) {
  platform::PAINTSTRUCT ps;
  platform::Bitmap32* surface = platform::BeginPaint(hwnd, &ps);
  if (surface && hwnd == shot.ScreenLayer) {
    platform::Blit(surface, 0, 0, shot.FrozenScreen,
                   platform::RECT{0, 0, shot.FrozenScreen.width(), shot.FrozenScreen.height()});
  } else if (surface) {
    PaintDimLayer(shot, surface);
  }
  platform::EndPaint(hwnd, &ps);
  // The buttons are children of DimLayer, so a paint of ScreenLayer leaves them alone.
  if (hwnd != shot.DimLayer) return;
  if (shot.ShotState == ShotSelected) {
    ShowButtonBar(shot);
  } else {
    HideButtonBar(shot);
  }
}

}  // namespace

void GrabframeCommandLine(Shot& shot, int argc, char** argv) {
  // argv is already split as CommandLineToArgvW would; the texts are UTF-8 here.
  if (argc > 1) shot.shotUrl = argv[1];
  if (argc > 2) shot.shotPeer = argv[2];
}

namespace {

// A shot is of the screen a person sees, never of the stand-in the platform answers with while
// the X server does not: a start during a stall waits for the server's answer, its end or a
// stop, looking again every tenth of a second.
void AwaitStalledScreen(const platform::StopSignals& signals) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || platform::HeadlessAsked()) return;
  // Starts as true so that the loop can ask the display at all. The wait goes on while
  // DisplayAnswers leaves it set, and a stop signal ends it too.
  bool silent = true;
  while (silent && !signals.Stopped() && !platform::ScreenIsX11()) {
    platform::DisplayAnswers(display, nullptr, &silent);
    if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

bool CaptureScreen(Shot& shot) {
  shot.screenWidth = platform::GetSystemMetrics(platform::SM_CXSCREEN);
  shot.screenHeight = platform::GetSystemMetrics(platform::SM_CYSCREEN);
  shot.screenBitsPerPixel = platform::GetScreenBitsPerPixel();
  if (shot.screenWidth <= 0 || shot.screenHeight <= 0) return false;
  std::string error;
  if (!platform::CaptureScreen(platform::RECT{0, 0, shot.screenWidth, shot.screenHeight},
                               &shot.FrozenScreen, &error)) {
    std::fprintf(stderr, "Grabframe: cannot capture the screen: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool ResolveShotFolders(Shot& shot, const std::string& program_path) {
  std::string folder = platform::DirName(program_path);
  if (folder.empty()) return false;
  // A program at /opt/app/bin/Grabframe gives /opt/app/bin/Skin/ here and /opt/app as rootFolder.
  shot.skinFolder = folder + "/Skin/";
  shot.rootFolder = platform::DirName(folder);
  return !shot.rootFolder.empty();
}

bool CreateShotWindows(Shot& shot) {
  PrepareDimLayer(shot);
  // ScreenLayer is made first and DimLayer over it. On a failure the windows made so far stay for
  // GrabframeMain to destroy.
  for (HWND* layer : {&shot.ScreenLayer, &shot.DimLayer}) {
    *layer = platform::CreateWindowEx(kLayerExStyle, kShotClass, kShotTitle, platform::WS_POPUP, 0,
                                      0, shot.screenWidth, shot.screenHeight);
    if (!*layer) return false;
    platform::SetAboveAll(*layer);  // over the tool bar and whatever else is on the screen
  }
  platform::SetLayeredWindowAttributes(shot.ScreenLayer, platform::RGB(0, 0, 0), 255,
                                       platform::LWA_COLORKEY);
  // Pixels in kHoleKey are see-through and show ScreenLayer beneath; the others are blended at
  // kDimAlpha.
  platform::SetLayeredWindowAttributes(shot.DimLayer, kHoleKey, kDimAlpha,
                                       platform::LWA_COLORKEY | platform::LWA_ALPHA);
  for (auto& button : shot.buttonSet.buttons) {
    button.parent = shot.DimLayer;
    // Made without WS_VISIBLE and at a provisional y of 0: ShowButtonBar places and shows them
    // later. The id passed last comes back in WM_COMMAND and WM_DRAWITEM, where ShotWndProc finds
    // the button by it.
    button.window = platform::CreateWindowEx(
        0, "Button", button.name, platform::WS_CHILD | platform::BS_OWNERDRAW, button.offsetX, 0,
        button.width, button.height, shot.DimLayer, button.id);
    if (!button.window) return false;
    platform::SetClassLongPtr(button.window, platform::GCLP_HCURSOR,
                              platform::LoadCursor(nullptr, platform::IDC_HAND));
  }
  for (HWND layer : {shot.ScreenLayer, shot.DimLayer}) {
    platform::ShowWindow(layer, platform::SW_SHOWMAXIMIZED);
    platform::UpdateWindow(layer);
  }
  // Each call puts its window at the very top, so DimLayer must come last to lie above
  // ScreenLayer.
  for (HWND layer : {shot.ScreenLayer, shot.DimLayer})
    platform::SetWindowPos(layer, platform::HWND_TOPMOST, 0, 0, 0, 0,
                           platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOACTIVATE);
  return true;
}

void ShowButtonBar(Shot& shot) {
  for (const auto& button : shot.buttonSet.buttons) {
    platform::SetWindowPos(button.window, nullptr, shot.barX + button.offsetX, shot.barY, 0, 0,
                           platform::SWP_NOSIZE | platform::SWP_NOZORDER);
    // SW_SHOWNA shows without activating, which matters as Paint calls this on each paint of a
    // finished selection.
    platform::ShowWindow(button.window, platform::SW_SHOWNA);
  }
}

void HideButtonBar(Shot& shot) {
  for (const auto& button : shot.buttonSet.buttons)
    if (button.window) platform::ShowWindow(button.window, platform::SW_HIDE);
}

// The shot is borrowed, not owned; with null, ShotWndProc passes each message to the default
// handler.
void SetRunningShot(Shot* shot) { g_shot = shot; }

bool RegisterShotClass() {
  platform::WNDCLASSEX wc;
  wc.style = 0x3;  // CS_HREDRAW | CS_VREDRAW
  wc.lpfnWndProc = ShotWndProc;
  wc.lpszClassName = kShotClass;
  wc.hCursor = platform::IDC_CROSS;
  wc.hIcon = 107;
  wc.hIconSm = 108;
  wc.hbrBackground = kDimColour;
  return platform::RegisterClassEx(wc) != 0;
}

LRESULT ShotWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!g_shot) return Default(hwnd, message, wparam, lparam);
  Shot& shot = *g_shot;
  switch (message) {
    case platform::WM_MOUSEACTIVATE:
      // A click on the frozen screen does not activate its layer, so it takes no activation from
      // DimLayer.
      if (hwnd == shot.ScreenLayer) return platform::MA_NOACTIVATE;
      return Default(hwnd, message, wparam, lparam);
    case platform::WM_MOUSEMOVE:
    case platform::WM_LBUTTONDOWN:
    case platform::WM_LBUTTONUP:
    case platform::WM_RBUTTONUP:
      // OnMouse treats whatever is not a move or a left-button message as WM_RBUTTONUP, so other
      // messages must not be sent there.
      return OnMouse(shot, hwnd, message, wparam, lparam);
    case platform::WM_KEYUP:
      if (wparam == platform::VK_ESCAPE) {
        platform::SendMessage(shot.DimLayer, platform::WM_COMMAND, CMD_SHOT_CLOSE, 0);
        platform::PostQuitMessage(0);
        return 0;
      }
      return Default(hwnd, message, wparam, lparam);
    case platform::WM_COMMAND:
      if (wparam == CMD_SHOT_CLOSE) {
        // Destroying a layer brings WM_DESTROY, which posts the quit message and ends the loop;
        // GrabframeMain then destroys the other layer.
        platform::DestroyWindow(hwnd);
        return 0;
      }
      // The high word of wparam is the notification code, and a plain click has code 0. Values
      // from 65536 up are other notifications and start no action; neither does a click before a
      // selection is finished.
      if (shot.ShotState == ShotSelected && wparam < 65536) {
        if (const ShotButton* button = shot.buttonSet.Find(platform::LOWORD(wparam))) {
          ShotButton copy = *button;  // the click may end the windows that own the records
          OnShotButtonClick(shot, copy);
          return 0;
        }
      }
      return Default(hwnd, message, wparam, lparam);
    case platform::WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const platform::DRAWITEMSTRUCT*>(lparam);
      const ShotButton* button =
          item ? shot.buttonSet.Find(static_cast<int>(item->CtlID)) : nullptr;
      if (button) DrawShotButton(*button, *item);
      return Default(hwnd, message, wparam, lparam);
    }
    case platform::WM_PAINT:
      Paint(shot, hwnd);
      return 0;
    case platform::WM_DESTROY:
      platform::PostQuitMessage(0);
      return 0;
    default:
      return Default(hwnd, message, wparam, lparam);
  }
}

namespace {

// Tells the tool bar, found by its title, that the shot is over; without one nothing is sent, and
// the reply is not used.
void SendShotDone() {
  // Bounded: a hung tool bar must not keep Grabframe alive.
  if (HWND bar = platform::FindWindow(nullptr, kToolBarTitle)) {
    platform::LRESULT result = 0;
    platform::SendMessageTimeout(bar, WM_USER_SHOTDONE, 0, 0, platform::SMTO_ABORTIFHUNG,
                                 kCopyDataWaitMs, &result);
  }
}

}  // namespace

int GrabframeMain(int argc, char** argv) {
  // SIGTERM, SIGINT and SIGHUP close DimLayer as Escape does, through the one message loop;
  // a signal before the layers exist is kept and acted on once they do. First, so no thread
  // starts with them unblocked.
  platform::StopSignals signals;
  bool exists = false;
  auto mutex = platform::CreateMutex(kShotMutexName, false, &exists);
  // Returns before SendShotDone, so the tool bar hears only from the instance that holds the shot.
  if (exists) return 0;  // a second instance: no window, no message
  Shot shot;
  GrabframeCommandLine(shot, argc, argv);
  g_shot = &shot;
  int code = 1;
  AwaitStalledScreen(signals);
  // The order matters: the layers need the captured size, and the configuration is looked for in
  // the folder that ResolveShotFolders sets.
  if (!CaptureScreen(shot)) {
    std::fprintf(stderr, "Grabframe: the screen could not be captured\n");
  } else if (!ResolveShotFolders(shot, platform::ExePath())) {
    std::fprintf(stderr, "Grabframe: the program's folder is unknown\n");
  } else if (!LoadScreenShotConfig(shot)) {
    std::fprintf(stderr, "Grabframe: no usable button in %sScreenShot.json\n",
                 shot.skinFolder.c_str());
  } else {
    if (!RegisterShotClass() || !CreateShotWindows(shot)) {
      std::fprintf(stderr, "Grabframe: the windows could not be made\n");
    } else {
      // Arm returns true when a stop came before it was armed. The close is then posted, not sent,
      // so that the loop below receives it and the end runs the usual way.
      if (signals.Arm(shot.DimLayer, platform::WM_COMMAND, CMD_SHOT_CLOSE))
        platform::PostMessage(shot.DimLayer, platform::WM_COMMAND, CMD_SHOT_CLOSE, 0);
      code = platform::RunMessageLoop();
      // Unhooks the signals once the loop has ended, so that a late one posts nothing to a window
      // that is gone.
      signals.Arm(nullptr, 0);
    }
  }
  for (HWND layer : {shot.DimLayer, shot.ScreenLayer})
    if (layer && platform::IsWindow(layer)) platform::DestroyWindow(layer);
  shot.DimLayer = shot.ScreenLayer = nullptr;
  // shot is local, so the pointer must not outlive this function.
  g_shot = nullptr;
  SendShotDone();  // also after a failed start: the tool bar waits for it to be top-most again
  return code;
}

}  // namespace grabframe
