#pragma once
// Hoverbar: the floating tool bar of the classroom screen. Docked at the right screen edge
// with 25 of its 60 pixels showing, it unfolds into a column of tools (pens, eraser, mouse,
// screen shot, Home), can be dragged anywhere and docks again at the left or right edge. It
// keeps itself above the other top-most windows, reports tool use to the tray and drives the
// main program through the message center.
#include <memory>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "platform/ui.h"

namespace hoverbar {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::POINT;
using platform::UINT;
using platform::WPARAM;

enum BarState : int { BarFolded = 0, BarUnfolded = 1, BarDocked = 2 };

enum PenCode : int { PenBlack = 0, PenBlue = 1, PenRed = 2, PenEraser = 3 };

constexpr UINT WM_USER_SHOTDONE = platform::WM_USER + 101;    // 1125, from Grabframe
constexpr UINT WM_USER_MAINSHOWN = platform::WM_USER + 102;   // 1126
constexpr UINT WM_USER_MAINHIDDEN = platform::WM_USER + 103;  // 1127
constexpr UINT WM_USER_HOMECLICK = platform::WM_USER + 1008;  // 2032, to homeWindow
// Private: the message-center thread hands "the main program is shown (wParam 1) / hidden
// (0)" to the window's thread.
constexpr UINT WM_HOVERBAR_MAINSTATE = platform::WM_APP + 30;

constexpr char kBarTitle[] = "ZurarUD_AC03C1CD-05EA-238C-9A1B-618744237082";
constexpr char kBarClass[] = "CZurarUDWnd";
constexpr char kBarMutexName[] = "Hoverbar_AC03C1CD-05EA-238C-9A1B-618744237082";
constexpr char kAnnotationTitle[] = "Annotation";
constexpr char kAnnotationProgram[] = "KELM_Annotation.exe";
constexpr char kGrabframeProgram[] = "Grabframe.exe";
constexpr char kDefaultPeer[] = "eb";
constexpr char kRegisterName[] = "hoverbar";

constexpr platform::COLORREF kSeeThrough = platform::RGB(255, 255, 255);  // the window's key
constexpr int kBarWidth = 60;
constexpr int kFoldedHeight = 60;
constexpr int kUnfoldedHeight = 216;
constexpr int kDockShown = 25;  // pixels of a docked bar left on the screen
constexpr int kDockHidden = 35;
constexpr int kStartTop = 70;
constexpr int kDragThreshold = 3;
constexpr UINT kTopmostTimer = 1;
constexpr size_t kMaxCommandLine = 199;
// A hung peer window must not freeze the bar.
constexpr UINT kSendWaitMs = 5000;

// "0" to "3" and the bar's handle in decimal.
std::string AnnotationCommandLine(int pen, HWND bar);
// The one-argument form: leading blanks skipped, digits up to the first other character
// (an optional sign first); 0 when there is no number.
long ReadHandleArgument(const std::string& text);
// 35 characters of [0-9A-Za-z]; a fresh draw on every call.
std::string MakeSessionId();
std::string MonitorRequest(const std::string& session_id, const std::string& module);
// The logger's configuration file: the program path with its extension replaced by ".cfg",
// or with ".cfg" added when the file name has no extension.
std::string ConfigPathFor(const std::string& program_path);

// Whether the bar keeps itself above the other top-most windows (GUI thread only).
extern bool keepTopmost;

class CZurarUDWnd : public platform::ui::Window {
 public:
  CZurarUDWnd();
  ~CZurarUDWnd() override;

  std::string GetWindowClassName() const override { return kBarClass; }
  std::string GetSkinFolder() const override { return "Skin"; }
  std::string GetSkinFile() const override { return "ZurarUD.xml"; }
  std::shared_ptr<platform::ui::SkinSource> GetSkinSource() const override;
  // Once the skin is applied: the see-through background, then the start place.
  void InitWindow() override;
  void Notify(const platform::ui::Notification& n) override;
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // The folder holding the skin, the annotation program and Grabframe (the program's own).
  void SetProgramFolder(const std::string& folder) { programFolder = folder; }
  // `args` without the program; after Create, so that answers reach the window. Returns Register's
  // result (-1 when no client is made).
  int ConnectMessageCenter(const std::vector<std::string>& args);
  // The client's receive callback: any thread.
  void OnToolbarCenterMessage(const char* text);

  // Part of the window's behaviour, reachable for the tests.
  void PlaceBarAtStart();
  void TrackBarMouse(UINT message);
  void DockBarAtEdge();
  void CollapseBar();
  void ExpandClampBar();
  void FitBarHeight();
  void StartAnnotation(int pen, const std::string& pen_text);
  void CloseAnnotation();
  void StartGrabframe(const std::string& url, const std::string& peer);
  void SendMonitorTrigger(const char* module);
  void OnHome();

  HWND homeWindow = nullptr;
  bool homeShowsMinimise = true;
  std::unique_ptr<PZmcc::PZmcClient> client;
  std::string centerUrl = PZmcClientDefaultUrl();  // the fixed URL unless PZMC_PORT says
  std::string peerName = kDefaultPeer;
  int topmostIntervalMs = 16;
  POINT lastPoint;
  POINT pressPoint;
  int dragging = 0;
  int pressed = 0;
  BarState barState = BarDocked;

 private:
  void MoveTopmost(int x, int y);
  void ShowHomeState(bool shows_minimise);
  void SelectTool(const char* tool);
  void OpenBarPanel();
  void SetVisible(const char* name, bool visible);
  platform::RECT Rect() const;
  // A drag places the bar where the pointer says from where the bar stood at the press, not
  // step by step from where the window manager last put it: a manager that answers late
  // or keeps windows on the screen would otherwise leave it behind the pointer.
  POINT dragOrigin{};
  // Where the ended drag asked for the bar: pushed against an edge, it docks there even
  // when the manager held it inside the screen.
  bool dragEnded = false;
  POINT dragWanted{};
  std::string programFolder;
  HWND postTarget = nullptr;  // where the receive thread hands the main program's state
};

// The program: 0 after the window closed, or at once for a second copy.
int HoverbarMain(int argc, char** argv);

}  // namespace hoverbar
