#include "TrayApp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "HubPort.h"
#include "ProcessLaunch.h"
#include "TrayConnection.h"
#include "TrayEnv.h"
#include "TrayLog.h"
#include "TrayRegistry.h"
#include "TraySeams.h"
#include "TraySignals.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayWriters.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/dialog.h"
#include "platform/message_loop.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "websocket_client.h"

namespace gantrel {

namespace {

const char kSingleInstanceMutex[] = "Gantrel Should Only Run One Time!";

FILE* g_tray_log = nullptr;

platform::Mutex g_first_run_mutex;
std::thread g_first_run_thread GUARDED_BY(g_first_run_mutex);

// The exit sequence runs once, whichever road asks first (menu, "quit", a signal); a later
// caller waits until it has run, so nothing goes on to end the process under it.
enum class ExitStage { kNotStarted, kRunning, kDone };
platform::Mutex g_exit_mutex;
platform::CondVar g_exit_cv;
ExitStage g_exit_stage GUARDED_BY(g_exit_mutex) = ExitStage::kNotStarted;

// Start-up steps that must not follow the exit (starting other programs, the first-run thread
// and its records) hold this while they look at the exiting flag and run; the exit takes it to
// set the flag. So each step runs wholly before the exit sequence or not at all: the front end
// is not started after everybody was told to exit, and a run's "enter" record is written only
// where the exit's "quit" record follows it.
platform::Mutex g_startup_mutex;

// Bound of a wait for an exit sequence that another thread runs.
constexpr auto kExitSequenceWait = std::chrono::seconds(30);

// Until the exit sequence another thread runs is done, at most kExitSequenceWait.
void WaitForExitSequenceLocked() REQUIRES(g_exit_mutex) {
  const auto deadline = std::chrono::steady_clock::now() + kExitSequenceWait;
  while (g_exit_stage == ExitStage::kRunning && g_exit_cv.WaitUntil(g_exit_mutex, deadline)) {
  }
}

void WaitForExitSequence() {
  platform::MutexLock lock(g_exit_mutex);
  WaitForExitSequenceLocked();
}

void JoinFirstRunThread() {
  platform::MutexLock lock(g_first_run_mutex);
  if (g_first_run_thread.joinable() && g_first_run_thread.get_id() != std::this_thread::get_id())
    g_first_run_thread.join();
}

void CloseTrayLog() {
  Output2FILE::CloseStream(g_tray_log);
  g_tray_log = nullptr;
}

void InitTrayGlobals() {
  EditionTag() = LoadEditionTag(TrayFolder());
  std::string version;
  if (Update().LoadCurrentVersion(&version)) InstalledVersion() = version;
  Window().WriteSolutionJson();
}

bool ExitSequenceRan() {
  platform::MutexLock lock(g_exit_mutex);
  return g_exit_stage == ExitStage::kDone;
}

// Every end of a tray that held the single-instance lock: no connection thread, no
// first-run thread and no run file stays behind, and after the exit sequence no front end or
// book program it started.
void FinishRun() {
  WaitForExitSequence();
  SetExiting();
  JoinConnectionThreads();
  // Only once the connection has delivered "exit" (a wait on its own thread would hold it
  // back): a program still loading then registered later and never heard it.
  if (ExitSequenceRan()) EndStartedPrograms();
  JoinFirstRunThread();
  DeleteRunFlags();
}

}  // namespace

std::string& InstalledVersion() {
  static std::string version;
  return version;
}

int StartMsgCenter() {
  const TrayTimings& timings = Timings();
  const uint16_t port = MessageCenterPort();
  // The hub runs when this user's program answers on the tray's port; a hub of another user
  // or on another port is none of ours.
  HubPortState hub = ProbeHubPort(port);
  if (hub == HubPortState::kFree) {
    if (!StartMsgCenterServer()) {
      FILE_LOG(logERROR) << "PZmcServer.exe startup error!!";
      return -1;
    }
    FILE_LOG(logDEBUG) << "PZmcServer.exe start running!!";
  }
  // The first attempt waits until the port answers: an attempt on a hub that is still
  // starting would only spend one of the allowed failures.
  const uint64_t answer_by = platform::GetTickCount64() + timings.hub_port_wait_ms;
  while ((hub = ProbeHubPort(port)) != HubPortState::kOurs) {
    if (hub == HubPortState::kForeign) {
      FILE_LOG(logERROR) << "PZmcServer.exe startup error!! port " << port
                         << " belongs to another user's program";
      return -1;
    }
    if (Exiting()) return -1;
    if (platform::GetTickCount64() >= answer_by) {
      FILE_LOG(logERROR) << "PZmcServer.exe startup error!! port " << port
                         << " does not answer after " << timings.hub_port_wait_ms << " ms";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FILE_LOG(logDEBUG) << "set_websocket_on_open_callback():...";
  InstallTrayCallbacks();
  FILE_LOG(logDEBUG) << "web_socket_connect():...";
  StartConnectionThread();
  int periods = 0;
  uint64_t period_start = platform::GetTickCount64();
  while (!ConnectedOnce()) {
    if (Exiting()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(timings.connect_poll_ms));
    if (platform::GetTickCount64() - period_start > timings.connect_period_ms) {
      if (++periods == 3) return -1;
      StartConnectionThread();
      period_start = platform::GetTickCount64();
    }
  }
  FILE_LOG(logDEBUG) << "tray start connecting websocket server";
  return 0;
}

void MonitorAppEntryQuit() {
  // The records are written from a copy: the connection threads go on meanwhile.
  const TrayState::Fields state = TheTrayState().Snapshot();
  if (!state.mainSessionId.empty()) {
    FILE_LOG(logDEBUG) << "PZ loginout quit when pz exit from tray";
    Usage().ReportEnterQuit("05112", state.userId, state.mainSessionId, "pz", false);
  }
  if (!state.ebLoginSessionId.empty()) {
    FILE_LOG(logDEBUG) << "klb loginout quit when pz exit from tray";
  }
  if (state.ebPresent) {
    FILE_LOG(logINFO) << "MonitorAppEntryQuit() when pz_kelmbook exit from tray";
    Usage().ReportEnterQuit("0162", "", state.ebSessionId, "pz_kelmbook", false);
  }
  if (!state.appSessionId.empty()) {
    FILE_LOG(logINFO) << "MonitorAppEntryQuit() when pz exit from tray";
    Usage().ReportEnterQuit("05112", "", state.appSessionId, "pz", false);
  }
}

bool RunUnlessExiting(const std::function<void()>& step) {
  platform::MutexLock lock(g_startup_mutex);
  if (Exiting()) return false;
  step();
  return true;
}

void DoEventBeforeExit() {
  {
    platform::MutexLock lock(g_exit_mutex);
    if (g_exit_stage != ExitStage::kNotStarted) {
      WaitForExitSequenceLocked();
      return;
    }
    g_exit_stage = ExitStage::kRunning;
  }
  {
    // Every road sets the flag before it comes here; taking the lock lets a start-up step
    // under way finish first.
    platform::MutexLock lock(g_startup_mutex);
    SetExiting();
  }
  FILE_LOG(logINFO) << "DoEventBeforeExit()...";
  FILE_LOG(logINFO) << "SendQuit2Monitor when exit";
  MonitorAppEntryQuit();
  FILE_LOG(logINFO) << "Notify all client which connectted to socket server to exit";
  NotifyExit();
  DeleteRunFlags();
  FILE_LOG(logINFO) << "web_socket_close():...";
  web_socket_close();
  FILE_LOG(logINFO) << "wait for thread close normal..";
  JoinFirstRunThread();
  {
    platform::MutexLock lock(g_exit_mutex);
    g_exit_stage = ExitStage::kDone;
  }
  g_exit_cv.NotifyAll();
}

void RequestExit() {
  {
    platform::MutexLock lock(g_startup_mutex);
    SetExiting();
  }
  DoEventBeforeExit();
  // Without a window start-up is still running; it sees the exiting flag and ends itself.
  if (platform::HWND hwnd = Window().Handle())
    platform::PostMessage(hwnd, platform::WM_DESTROY, 0, 0);
}

int GantrelMain(int argc, char** argv) {
  // First, before any thread starts, so every thread inherits the signals blocked. Until the
  // tray holds what its exit sequence cleans up, a stop only closes a box that is open (the
  // start-up then ends on its own road) and is kept.
  static std::atomic<bool> exit_armed{false};
  std::optional<StopSignals> signals;
  signals.emplace([](int number) {
    if (number) {
      FILE_LOG(logINFO) << "signal " << number << " (" << strsignal(number)
                        << "): ending as the menu's exit does";
    } else {
      FILE_LOG(logINFO) << "the display ended: ending as the menu's exit does";
    }
    if (exit_armed) RequestExit();
  });
  Output2FILE::SetTerminalLevel(logWARNING);
  // The window kit's warnings join the tray's own, which the terminal shows as well.
  platform::SetWarningLog([](const std::string& text) { FILE_LOG(logWARNING) << text; }, true);
  // The log folder is made before the first line: on a first start the lines would otherwise
  // go to the terminal, and that start's log would be lost.
  platform::CreateDirectories(MakerFolder());
  TrayClient();  // opens "websocket_client.log", the line log's first file
  InitTrayGlobals();

  std::string log_path = platform::JoinPath(MakerFolder(), "PZTray.log");
  g_tray_log = OpenLogFile(log_path);
  if (g_tray_log)
    Output2FILE::SetStream(g_tray_log, log_path);
  else
    FILE_LOG(logWARNING) << "cannot open " << log_path << ": " << std::strerror(errno);

  FILE_LOG(logDEBUG) << "PZTray SetEnvironmentPath...";
  if (!SetEnvironmentPath()) {
    FILE_LOG(logERROR) << "call SetEnvironmentPath()";
    CloseTrayLog();
    platform::MessageBox(nullptr, "程序运行异常", "异常", platform::MB_OK);
    signals.reset();
    return -1;
  }

  if (argc == 2) StartArgument() = argv[1];

  bool already_exists = false;
  std::shared_ptr<platform::NamedMutex> instance =
      platform::CreateMutex(kSingleInstanceMutex, true, &already_exists);
  if (already_exists) {
    FILE_LOG(logDEBUG) << "run PZ while tray is running...";
    if (!signals->Stopped()) StartFrontEnd();
    signals.reset();
    CloseTrayLog();
    return 0;
  }
  DeleteLeftPresenceFlags(TrayFolder());

  // From here the tray holds what its exit sequence cleans up; a stop runs it, and one that
  // came before runs it now.
  exit_armed = true;
  if (signals->Stopped()) RequestExit();

  // Once the exit sequence has run (a stop during start-up), start-up goes no further than
  // the step under way: nothing more is shown, started or written, and the tray ends as after
  // its loop.
  bool usage_initialized = false;
  const auto end_after_exit = [&] {
    signals.reset();
    Window().DestroyOtherWindows();
    instance.reset();
    FinishRun();
    if (usage_initialized) Usage().Destroy();
    CloseTrayLog();
    return 0;
  };

  if (Exiting()) return end_after_exit();
  Window().CreateSplash();
  if (Exiting()) return end_after_exit();
  TrayKey().WriteString("installPath", TrayFolder());

  FILE_LOG(logDEBUG) << "PZTray UpgradeProcess entry...";
  if (Update().UpgradeProcess()) {
    signals.reset();  // an exit sequence a signal started during the prompt has run
    DeleteRunFlags();
    CloseTrayLog();
    return 0;
  }

  if (Exiting()) return end_after_exit();
  Usage().Initialize(platform::JoinPath(TrayFolder(), "eventwell.cfg"));
  usage_initialized = true;
  const bool first_run_started = RunUnlessExiting([] {
    platform::MutexLock lock(g_first_run_mutex);
    g_first_run_thread = std::thread([] { Usage().FirstRunMonitorThread(&TheTrayState()); });
  });
  if (!first_run_started) return end_after_exit();

  // The start values are reset before the connection opens: a presence list that arrives
  // while start-up still waits (a front end that registered first) must not be wiped.
  TheTrayState().ResetStartValues();

  if (StartMsgCenter() == -1) {
    // Asked to end while waiting for the hub: that is an orderly end, not a failure.
    const int code = Exiting() ? 0 : -1;
    signals.reset();
    FinishRun();
    Usage().Destroy();
    CloseTrayLog();
    return code;
  }

  RunUnlessExiting([] {
    FILE_LOG(logDEBUG) << "startup PZ....";
    if (!StartFrontEnd()) {
      FILE_LOG(logERROR) << "startup PZ failed...";
    }
  });

  FILE_LOG(logDEBUG) << "thread get yun msg after login..";

  // A quit that came before the window existed had nobody to send WM_DESTROY to: the tray
  // ends here instead of waiting in its loop for ever.
  int code = 0;
  if (!Exiting()) {
    if (!Window().Create()) {
      FinishRun();
      return 0;
    }
    if (!Exiting()) code = platform::RunMessageLoop();
  }

  signals.reset();  // an exit sequence that a signal started has run to its end
  Window().DestroyOtherWindows();
  instance.reset();
  // The connection and first-run threads may still write records: they end before the
  // usage-log client goes.
  FinishRun();
  Usage().Destroy();
  FILE_LOG(logINFO) << "kill websocket server when exit...";
  CloseTrayLog();
  return code;
}

}  // namespace gantrel
