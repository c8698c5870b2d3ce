/*
 * Runs one update check and turns the user's answer into an exit code. RunVerscout opens a
 * CheckSession, whose checking window starts a worker thread; the worker waits, asks the library,
 * stores a CheckResult under mu_ and posts WM_USER_CHECKDONE. The window thread then hides the
 * checking window and opens the matching result window. Accepting there sets the session's flag,
 * read once the message loop ends. The worker must stop before the session goes, because it uses
 * the session's updater.
 */
#include "UpdateCheck.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "TrayLog.h"
#include "platform/display.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/stop_signals.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace verscout {

namespace p = platform;
namespace tu = gantrel::trayupdate;

namespace {

// Levels outside 0 to 3 are clamped: -3 is logged as an error, 7 as debug.
gantrel::TLogLevel LineLevel(int level) {
  return level <= 0   ? gantrel::logERROR
         : level == 1 ? gantrel::logWARNING
         : level == 2 ? gantrel::logINFO
                      : gantrel::logDEBUG;
}

tu::UpdateHooks LoggingHooks() {
  tu::UpdateHooks hooks;
  hooks.log = [](int level, const std::string& text) { FILE_LOG(LineLevel(level)) << text; };
  return hooks;
}

void SetLabel(p::ui::PaintManager& manager, const char* name, const std::string& text) {
  if (auto* label = manager.FindControl(name)) label->SetText(text);
}

}  // namespace

// ---- the checking window ----

CUpgradeReadyFrameWnd::~CUpgradeReadyFrameWnd() { StopCheck(-1); }

// Wakes the worker, then joins it; a negative ms waits without limit. A thread not started or
// already joined counts as stopped, so the destructor's call after a successful one in RunVerscout
// returns at once.
bool CUpgradeReadyFrameWnd::StopCheck(long ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, so the worker cannot test the flag, miss the notify and then sleep out its
    // full wait.
    stopping_ = true;
  }
  cv_.notify_all();
  if (!check_thread_.joinable()) return true;
  if (ms < 0) {
    check_thread_.join();
    return true;
  }
  return check_thread_.try_join_for(boost::chrono::milliseconds(ms));
}

// The version is read before the thread starts, so this call and the worker's do not use the
// updater at the same time.
void CUpgradeReadyFrameWnd::OnFrameCreated() {
  std::string version;
  if (session_->updater().LoadCurrentVersion(&version) != tu::kYauNotLoaded) {
    session_->set_current_version(p::AnsiToUtf8(version));
    SetLabel(manager_, "verLabel", session_->current_version());
  }
  p::SetTimer(hwnd_, kRotateTimer, 100);
  check_thread_ = boost::thread([this] { RunUpdateCheck(); });
}

void CUpgradeReadyFrameWnd::RunUpdateCheck() {
  {
    // The spinner is seen for at least this long; a close ends the wait at once.
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate absorbs spurious wake-ups and sees a stop set before the wait began.
    if (cv_.wait_for(lock, std::chrono::milliseconds(2000), [&] { return stopping_; })) return;
  }
  std::string text;
  // Called without mu_, so StopCheck can set its flag and time its join while the library is busy.
  int code = session_->updater().LoadUpgradeInfoText(&text);
  CheckResult result;
  if (code != 0) {
    result.succeeded = false;
  } else {
    std::string error;
    if (!upgrade_record::ParseUpgradeInfo(text, upgrade_record::Reader::kVerscout, &result.info,
                                          &error))
      std::cout << error << std::endl;
  }
  // One lock covers the test, the store and the post: a stop comes either before, and nothing is
  // posted, or after the message is queued.
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;  // a late result is dropped
  result_ = result;
  // Posted, never sent: the window may be closing and waiting for this thread.
  p::PostMessage(hwnd_, WM_USER_CHECKDONE, 0, 0);
}

// Shows the current frame, then steps: 9 gives rotate09.png, 10 gives rotate10.png, and after 24
// the counter wraps to 1. Between ticks frame_ therefore names the next image.
void CUpgradeReadyFrameWnd::AdvanceRotation() {
  char name[32];
  std::snprintf(name, sizeof(name), frame_ < 10 ? "rotate0%d.png" : "rotate%d.png", frame_);
  if (auto* image = manager_.FindControl("rotateImg")) image->SetBkImage(name);
  if (++frame_ == 25) frame_ = 1;
}

void CUpgradeReadyFrameWnd::ShowCheckResult() {
  p::KillTimer(hwnd_, kRotateTimer);
  // Hidden, not closed: RunVerscout's stop handlers still post WM_CLOSE to this window while the
  // result window is open.
  ShowWindow(false);
  CheckResult result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    result = result_;
  }
  ResultKind kind = ResultKind::kNoUpdate;
  if (!result.succeeded) {
    kind = ResultKind::kCheckFailed;
  } else if (result.info.has_update) {
    // For the tray, whatever the user then chooses.
    session_->updater().hooks().write_update_available(1);
    kind = ResultKind::kUpdate;
  }
  session_->OpenResult(kind);
  if (kind == ResultKind::kUpdate && session_->result()) {
    p::ui::PaintManager& manager = session_->result()->manager();
    SetLabel(manager, "verLabel", result.info.version);
    upgrade_record::ShowFeatureLines(manager, result.info.features);
  }
}

p::LRESULT CUpgradeReadyFrameWnd::HandleMessage(p::UINT message, p::WPARAM wparam,
                                                p::LPARAM lparam) {
  switch (message) {
    case p::WM_TIMER:
      if (wparam != kRotateTimer) break;
      AdvanceRotation();
      return 0;
    case WM_USER_CHECKDONE:
      ShowCheckResult();
      return 1;
    case p::WM_KEYDOWN:
      if (wparam != p::VK_RETURN && wparam != p::VK_ESCAPE) break;
      Close(p::IDCANCEL);
      return 0;
    default:
      break;
  }
  return FrameWindow::HandleMessage(message, wparam, lparam);
}

void CUpgradeReadyFrameWnd::Notify(const p::ui::Notification& n) {
  if (n.type != "click" || !n.sender) return;
  if (n.sender->GetName() == "closeBtn" || n.sender->GetName() == "cancelBtn") Close(p::IDCANCEL);
}

// ---- the result windows ----

std::string ResultFrameWnd::GetWindowClassName() const {
  // kCheckFailed takes the default branch here and in GetSkinFile; a new kind needs a case in
  // both, or it gets the failure window.
  switch (kind_) {
    case ResultKind::kUpdate:
      return "UIUpgradeFrame";
    case ResultKind::kNoUpdate:
      return "UIUpgradeDoneFrame";
    default:
      return "UIUpgradeNetErrFrame";
  }
}

std::string ResultFrameWnd::GetSkinFile() const {
  switch (kind_) {
    case ResultKind::kUpdate:
      return "upgrade1.xml";
    case ResultKind::kNoUpdate:
      return "upgradeok.xml";
    default:
      return "upgradeneterr.xml";
  }
}

void ResultFrameWnd::OnFrameCreated() {
  if (kind_ != ResultKind::kUpdate) SetLabel(manager_, "verLabel", session_->current_version());
}

// The yes is recorded before the window closes, because RunVerscout reads it when the loop ends.
void ResultFrameWnd::Accept() {
  session_->Accept();
  Close(p::IDOK);
}

p::LRESULT ResultFrameWnd::HandleMessage(p::UINT message, p::WPARAM wparam, p::LPARAM lparam) {
  if (message == p::WM_KEYDOWN && (wparam == p::VK_RETURN || wparam == p::VK_ESCAPE)) {
    // Enter is a yes only where there is an update to accept; in the other two windows it
    // dismisses, like Escape.
    if (wparam == p::VK_RETURN && kind_ == ResultKind::kUpdate)
      Accept();
    else
      Close(p::IDCANCEL);
    return 0;
  }
  return FrameWindow::HandleMessage(message, wparam, lparam);
}

void ResultFrameWnd::Notify(const p::ui::Notification& n) {
  if (n.type != "click" || !n.sender) return;
  const std::string& name = n.sender->GetName();
  if (name == "okBtn" && kind_ == ResultKind::kUpdate)
    Accept();
  else if (name == "okBtn" || name == "closeBtn")
    Close(p::IDCANCEL);
}

// ---- the session ----

CheckSession::CheckSession(std::string folder) : updater_(std::move(folder), LoggingHooks()) {}

// The windows go first because both hold a raw pointer to this session; destroying the checking
// window also joins its worker.
CheckSession::~CheckSession() {
  result_.reset();
  checking_.reset();
}

bool CheckSession::Open() {
  checking_ = std::make_unique<CUpgradeReadyFrameWnd>(this);
  // On failure checking_ is kept, so RunVerscout can still read last_error() from it.
  if (!checking_->Create(nullptr, "", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 572))
    return false;
  p::SetWindowPos(checking_->GetHWND(), p::HWND_TOPMOST, 0, 0, 0, 0, p::SWP_NOMOVE | p::SWP_NOSIZE);
  checking_->CenterWindow();
  checking_->ShowWindow();
  return true;
}

void CheckSession::OpenResult(ResultKind kind) {
  result_ = std::make_unique<ResultFrameWnd>(this, kind);
  if (!result_->Create(nullptr, "", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 572)) {
    // Nothing is left to answer: the run ends without a yes instead of waiting unseen.
    FILE_LOG(gantrel::logERROR) << "the result window " << result_->GetWindowClassName()
                                << " cannot be made: " << result_->last_error();
    // This 0 is not the exit code: accepted_ is still false, so RunVerscout returns -1.
    p::PostQuitMessage(0);
    return;
  }
  result_->CenterWindow();
  result_->ShowWindow();
}

int RunVerscout(const std::string& folder) {
  gantrel::SetNowTimeWithDate(true);
  bool already = false;
  auto mutex = p::CreateMutex("Active Upgrade Should Only Run One Time!", true, &already);
  if (already) return 0;
  std::string why;
  if (!p::HeadlessAsked() && !p::PersonCanSee(&why)) {
    // A check no one can see would wait for ever, and whoever started it with it.
    FILE_LOG(gantrel::logERROR) << "the check cannot ask anyone: " << why;
    return -1;
  }
  p::ui::SetResourcePath(p::JoinPath(folder, "skin"));
  std::string error;
  if (!p::ui::SetResourceZip(p::JoinPath(folder, "skin/PZTrayRes.zip"), &error)) {
    FILE_LOG(gantrel::logERROR) << error;
  }
  CheckSession session(folder);
  if (!session.Open()) {
    // A check that could not show itself has no yes to give.
    FILE_LOG(gantrel::logERROR) << "the checking window cannot be made: "
                                << session.checking()->last_error();
    return -1;
  }
  {
    // A stop signal, or the end of the display, ends the run as closing the checking window
    // does.
    p::HWND checking = session.checking()->GetHWND();
    // The enclosing block ends both watchers before the session is torn down.
    p::StopSignals signals([checking](int) { p::PostMessage(checking, p::WM_CLOSE, 0, 0); });
    // Nor does a display the check cannot show on (one that refuses the program, say) leave
    // anyone to answer it.
    p::DisplayLostWatch unseen([checking] { p::PostMessage(checking, p::WM_CLOSE, 0, 0); });
    p::RunMessageLoop();
  }
  const int code = session.accepted() ? 0 : -1;
  if (!session.checking()->StopCheck(500)) {
    // Still inside the library: nothing waits for it, and nothing is left to unload under it.
    std::fflush(nullptr);
    // Returning would run ~CheckSession, whose StopCheck(-1) waits for the library without limit.
    // _exit skips destructors and stdio flushing, hence the fflush before it; -1 & 0xFF gives
    // status 255.
    _exit(code & 0xFF);
  }
  return code;
}

}  // namespace verscout
