// The tool buttons: pens through the annotation program, the screen shot, Home, the usage
// reports to the tray, and the main program's answers through the message center.
#include <rapidjson/document.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Hoverbar.h"
#include "logger/logger.h"
#include "platform/json_depth.h"
#include "platform/process.h"

namespace hoverbar {

namespace {

constexpr char kHomeMinimiseTip[] = "最小化主程序";
constexpr char kHomeReturnTip[] = "返回主程序";
// The dest rectangle is kBarWidth by kFoldedHeight, so the round picture covers exactly the folded
// bar; OpenBarPanel replaces it with the tall one.
constexpr char kRoundBackground[] = "file='ToolRes\\tool_roundbg.png' dest = '0,0,60,60'";

struct ToolPictures {
  const char* button;
  const char* picture;  // "ToolRes/tool_<picture>_normal.png" and "_pressed.png"
};
// The tools that exclude each other. SelectTool lights one and resets the rest, so btnScreenShot,
// which stays unlit, is not listed here.
constexpr ToolPictures kTools[] = {{"btnBlackPen", "blackpen"},
                                   {"btnBluePen", "bluepen"},
                                   {"btnRedPen", "redpen"},
                                   {"btnEraser", "eraser"},
                                   {"btnMouse", "mouse"}};

struct PenButton {
  const char* button;
  int pen;
  const char* module;  // nullptr: no usage report
};
constexpr PenButton kPens[] = {{"btnBlackPen", PenBlack, "0702"},
                               {"btnBluePen", PenBlue, "0703"},
                               {"btnRedPen", PenRed, "0704"},
                               {"btnEraser", PenEraser, nullptr}};

// An empty folder gives the bare name; joining it with the slash would point at the file system
// root instead.
std::string Join(const std::string& folder, const char* name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

// Pen 2 and a bar handle of 4711 give "2 4711". StartAnnotation builds a line of the same shape
// from its own pen text.
std::string AnnotationCommandLine(int pen, HWND bar) {
  return std::to_string(pen) + " " + std::to_string(platform::HandleToLong(bar));
}

// " 12ab" gives 12 and "abc" gives 0; a number out of range is clamped to the limits of long.
long ReadHandleArgument(const std::string& text) {
  // As the C runtime's atol: blanks, a sign, then digits up to the first other character.
  return std::strtol(text.c_str(), nullptr, 10);
}

std::string MakeSessionId() {
  static const char kTable[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // A generator seeded afresh per call: two reports within one second still differ.
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  std::mt19937 engine(seed);
  // Both bounds are inclusive: 0 to 61 covers the 62 characters of kTable and leaves out its
  // terminating zero.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string id(35, '0');
  for (char& c : id) c = kTable[pick(engine)];
  return id;
}

// Nothing is escaped, so both arguments must be free of quotes and backslashes. MakeSessionId's
// letters and digits and the literal module codes keep to that.
std::string MonitorRequest(const std::string& session_id, const std::string& module) {
  return "{\"action\":\"trigger\",\"arguments\":{\"session_id\":\"" + session_id +
         "\",\"module\":\"" + module + "\",\"pz_app\":\"07\"}}";
}

// Without a client, as after the one-argument start, the report is dropped. Send's result is
// ignored too, so a failed report does not change what the button does.
void CZurarUDWnd::SendMonitorTrigger(const char* module) {
  const std::string request = MonitorRequest(MakeSessionId(), module);
  if (client) client->Send("monitor", "tray", request.c_str());
}

void CZurarUDWnd::ShowHomeState(bool shows_minimise) {
  // Stored before the button is looked up, because OnHome picks its request from this flag even
  // when the skin has no btnHome.
  homeShowsMinimise = shows_minimise;
  auto* home = manager_.Find<platform::ui::Button>("btnHome");
  if (!home) return;
  const char* picture = shows_minimise ? "home" : "program";
  home->SetNormalImage(std::string("ToolRes/tool_") + picture + "_normal.png");
  home->SetPushedImage(std::string("ToolRes/tool_") + picture + "_pressed.png");
  home->SetToolTip(shows_minimise ? kHomeMinimiseTip : kHomeReturnTip);
  home->Invalidate();
}

// The chosen tool is marked by giving it its pressed picture as the normal one, so it keeps
// looking pressed after the mouse is released. A name outside kTools would leave every tool unlit.
void CZurarUDWnd::SelectTool(const char* tool) {
  for (const auto& entry : kTools) {
    auto* button = manager_.Find<platform::ui::Button>(entry.button);
    if (!button) continue;
    const bool chosen = std::strcmp(entry.button, tool) == 0;
    button->SetNormalImage(std::string("ToolRes/tool_") + entry.picture +
                           (chosen ? "_pressed.png" : "_normal.png"));
    button->Invalidate();
  }
  if (auto* shot = manager_.Find<platform::ui::Button>("btnScreenShot"))
    shot->SetNormalImage("ToolRes/tool_screenshot_normal.png");
}

// Both callers run FitBarHeight before this, so barState becomes BarUnfolded here only after that
// call. The panel opens with the mouse tool lit, whatever was chosen before it was folded.
void CZurarUDWnd::OpenBarPanel() {
  SetVisible("downBtn", false);
  if (auto* layout = manager_.FindControl("bkimageVerticalLayout")) {
    layout->SetFixedHeight(kUnfoldedHeight);
    layout->SetFixedWidth(kBarWidth);
    layout->SetBkImage("ToolRes/tool_roundbg3.png");
  }
  SetVisible("downVerticalLayout", true);
  barState = BarUnfolded;
  SelectTool("btnMouse");
}

// The distance is taken per axis from pressPoint: 2 pixels across and 2 down still count as a
// click, 3 on either axis do not. A notification dropped this way also skips keepTopmost and the
// base class.
void CZurarUDWnd::Notify(const platform::ui::Notification& n) {
  POINT cursor;
  platform::GetCursorPos(&cursor);
  // A press that turned into a drag clicks nothing.
  if (std::abs(cursor.x - pressPoint.x) >= kDragThreshold ||
      std::abs(cursor.y - pressPoint.y) >= kDragThreshold)
    return;
  // Set for every notification that gets this far, not only for clicks; the screen shot branch
  // below must therefore clear it afterwards.
  keepTopmost = true;
  if (n.type == "click" && n.sender) {
    const std::string& name = n.sender->GetName();
    if (name == "btnPopup") {
      SendMonitorTrigger("0701");
      if (auto* layout = manager_.FindControl("bkimageVerticalLayout"))
        layout->SetAttribute("bkimage", kRoundBackground);
      SetVisible("btnHome", true);
      SetVisible("btnPopup", false);
      ExpandClampBar();
      FitBarHeight();
      OpenBarPanel();
    } else if (name == "upBtn") {
      CloseAnnotation();
      if (auto* layout = manager_.FindControl("bkimageVerticalLayout"))
        layout->SetAttribute("bkimage", kRoundBackground);
      SetVisible("downVerticalLayout", false);
      SetVisible("downBtn", true);
      barState = BarFolded;
    } else if (name == "downBtn") {
      FitBarHeight();
      OpenBarPanel();
    } else if (name == "btnMouse") {
      CloseAnnotation();
      SelectTool("btnMouse");
    } else if (name == "btnScreenShot") {
      // Cleared before Grabframe starts, so that the bar does not keep raising itself over the
      // shot's windows.
      keepTopmost = false;
      SendMonitorTrigger("0705");
      StartGrabframe(centerUrl, peerName);
    } else if (name == "btnHome") {
      SendMonitorTrigger("0706");
      CloseAnnotation();
      if (auto* mouse = manager_.FindControl("btnMouse")) manager_.SetFocus(mouse);
      SelectTool("btnMouse");
      OnHome();
    } else {
      // A sender that is not in kPens matches nothing here and simply goes on to the base class.
      for (const auto& pen : kPens) {
        if (name != pen.button) continue;
        if (pen.module) SendMonitorTrigger(pen.module);
        StartAnnotation(pen.pen, std::to_string(pen.pen));
        SelectTool(pen.button);
      }
    }
  }
  Window::Notify(n);
}

// The two routes match the two ways of starting: a window handle from the one-argument form, or
// the message center. ConnectMessageCenter sets up only one of them.
void CZurarUDWnd::OnHome() {
  if (homeWindow) {
    LRESULT result = 0;
    platform::SendMessageTimeout(homeWindow, WM_USER_HOMECLICK, 0, 0, platform::SMTO_ABORTIFHUNG,
                                 kSendWaitMs, &result);
  }
  if (!client) return;
  // The flag is read but not flipped here; the main program's own message reports the new state
  // through OnToolbarCenterMessage.
  const char* action = homeShowsMinimise ? "hoverbar_eb_min" : "hoverbar_eb_max";
  if (client->Send(action, peerName.c_str(), "") == 0) return;
  // The hub may have restarted since: one reconnect, then the same request once more.
  client->Open(centerUrl.c_str());
  // The same order as in ConnectMessageCenter: open, then register. The result of the second Send
  // is dropped, so another failure ends the click without a further try.
  client->Register(kRegisterName, platform::GetCurrentProcessId());
  client->Send(action, peerName.c_str(), "");
}

// A running annotation window is told the new pen; only when none is found is the program started,
// with the pen and the bar's handle as arguments.
void CZurarUDWnd::StartAnnotation(int pen, const std::string& pen_text) {
  if (HWND annotation = platform::FindWindow(nullptr, kAnnotationTitle)) {
    static const char16_t kText[] = u"msg";
    platform::COPYDATASTRUCT data;
    data.dwData = static_cast<uintptr_t>(pen);
    // Counted in bytes with the terminating zero: four char16_t make 8. The pen itself travels in
    // dwData.
    data.cbData = sizeof(kText);
    data.lpData = kText;
    LRESULT result = 0;
    platform::SendMessageTimeout(
        annotation, platform::WM_COPYDATA, reinterpret_cast<WPARAM>(annotation),
        reinterpret_cast<LPARAM>(&data), platform::SMTO_ABORTIFHUNG, kSendWaitMs, &result);
    // Returns even when the send timed out, so a hung annotation window does not lead to a second
    // copy.
    return;
  }
  const std::string parameters = pen_text + " " + std::to_string(platform::HandleToLong(hwnd_));
  platform::ShellExecute("open", Join(programFolder, kAnnotationProgram), parameters, "", false);
}

// Folding, the mouse tool and Home call this whether or not an annotation is open. The wait is
// bounded by kSendWaitMs, since it runs inside the button's click.
void CZurarUDWnd::CloseAnnotation() {
  HWND annotation = platform::FindWindow(nullptr, kAnnotationTitle);
  if (!annotation) return;
  LRESULT result = 0;
  platform::SendMessageTimeout(annotation, platform::WM_DESTROY,
                               reinterpret_cast<WPARAM>(annotation), 0, platform::SMTO_ABORTIFHUNG,
                               kSendWaitMs, &result);
}

void CZurarUDWnd::StartGrabframe(const std::string& url, const std::string& peer) {
  const std::string parameters = platform::ArgvToCommandLine({url, peer});
  // The limit applies to the joined line, so URL and peer share it: 199 characters pass, 200 are
  // refused.
  if (parameters.size() > kMaxCommandLine) {
    // Cut, it would name another hub or peer.
    log_error("Grabframe not started: its command line has %zu characters, more than %zu",
              parameters.size(), kMaxCommandLine);
    return;
  }
  platform::ShellExecute("open", Join(programFolder, kGrabframeProgram), parameters, "", false);
}

// Runs on the receive thread, so it only reads peerName and postTarget, both set before the client
// is opened, and leaves the button alone. The nesting check comes before Parse because RapidJSON's
// default parser recurses with the depth of the input.
void CZurarUDWnd::OnToolbarCenterMessage(const char* text) {
  if (!text || !platform::JsonNestingWithin(text)) return;
  rapidjson::Document message;
  if (message.Parse(text).HasParseError() || !message.IsObject()) return;
  // Gives nullptr for a missing or non-string member, so one test below rejects both. The pointers
  // lead into the document and last only as long as message does.
  auto string_member = [&message](const char* name) -> const char* {
    auto it = message.FindMember(name);
    return it != message.MemberEnd() && it->value.IsString() ? it->value.GetString() : nullptr;
  };
  const char* type = string_member("type");
  const char* action = string_member("action");
  const char* from = string_member("from");
  if (!type || !action || !from) return;
  if (std::strcmp(type, "logic") != 0 || peerName != from) return;
  // Stays -1 for any other action, which is then ignored; 0 cannot serve as that mark because it
  // means hidden.
  int shown = -1;
  if (std::strcmp(action, "hoverbar_eb_max") == 0) shown = 1;
  if (std::strcmp(action, "hoverbar_eb_min") == 0) shown = 0;
  // The button belongs to the window's thread.
  if (shown >= 0 && postTarget) platform::PostMessage(postTarget, WM_HOVERBAR_MAINSTATE, shown, 0);
}

// One argument is a window handle and makes no client; two are the hub's URL and the peer; any
// other count keeps the defaults and still connects.
int CZurarUDWnd::ConnectMessageCenter(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    homeWindow = platform::LongToHandle(ReadHandleArgument(args[0]));
    return -1;
  }
  if (args.size() == 2) {
    centerUrl = args[0];
    peerName = args[1];
  }
  postTarget = hwnd_;  // before the receive thread starts, never changed while it runs
  client = std::make_unique<PZmcc::PZmcClient>(nullptr, nullptr);
  // The handler is set before Open so that no early message is missed. It captures this, so the
  // bar must outlive the client's callbacks.
  client->SetHandlers([this](const char* text) { OnToolbarCenterMessage(text); }, nullptr);
  client->Open(centerUrl.c_str());
  // The client is kept even when registering fails, which lets OnHome try to reconnect later.
  return client->Register(kRegisterName, platform::GetCurrentProcessId());
}

}  // namespace hoverbar
