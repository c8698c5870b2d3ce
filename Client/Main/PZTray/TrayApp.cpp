#include "TrayApp.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "ProcessLaunch.h"
#include "TrayConnection.h"
#include "TrayEnv.h"
#include "TrayLog.h"
#include "TrayRegistry.h"
#include "TraySeams.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayWriters.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "websocket_client.h"

namespace gantrel {

namespace {

const char kSingleInstanceMutex[] = "Gantrel Should Only Run One Time!";

FILE* g_tray_log = nullptr;

std::mutex g_first_run_mutex;
std::thread g_first_run_thread;

void JoinFirstRunThread() {
  std::lock_guard<std::mutex> lock(g_first_run_mutex);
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

// Every end of a tray that held the single-instance lock: no connection thread, no
// first-run thread and no run file stays behind.
void FinishRun() {
  SetExiting();
  JoinConnectionThreads();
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
  if (!IsProcessRunning("PZmcServer.exe")) {
    if (!StartMsgCenterServer()) {
      FILE_LOG(logERROR) << "PZmcServer.exe startup error!!";
      return -1;
    }
    FILE_LOG(logDEBUG) << "PZmcServer.exe start running!!";
  }
  const uint64_t listed_by = platform::GetTickCount64() + timings.hub_process_wait_ms;
  while (!IsProcessRunning("PZmcServer.exe")) {
    if (platform::GetTickCount64() >= listed_by) {
      FILE_LOG(logERROR) << "PZmcServer.exe startup error!! not running after "
                         << timings.hub_process_wait_ms << " ms";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  FILE_LOG(logDEBUG) << "set_websocket_on_open_callback():...";
  InstallTrayCallbacks();
  FILE_LOG(logDEBUG) << "web_socket_connect():...";
  StartConnectionThread();
  int periods = 0;
  uint64_t period_start = platform::GetTickCount64();
  while (!ConnectedOnce()) {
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
  TrayState& state = TheTrayState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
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

void DoEventBeforeExit() {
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
}

int GantrelMain(int argc, char** argv) {
  TrayClient();  // opens "websocket_client.log", the line log's first file
  InitTrayGlobals();

  std::string log_path = platform::JoinPath(MakerFolder(), "PZTray.log");
  g_tray_log = std::fopen(log_path.c_str(), "ae");
  if (g_tray_log) Output2FILE::SetStream(g_tray_log);

  FILE_LOG(logDEBUG) << "PZTray SetEnvironmentPath...";
  if (!SetEnvironmentPath()) {
    FILE_LOG(logERROR) << "call SetEnvironmentPath()";
    CloseTrayLog();
    platform::MessageBox(nullptr, "程序运行异常", "异常", platform::MB_OK);
    return -1;
  }

  if (argc == 2) StartArgument() = argv[1];

  bool already_exists = false;
  std::shared_ptr<platform::NamedMutex> instance =
      platform::CreateMutex(kSingleInstanceMutex, true, &already_exists);
  if (already_exists) {
    FILE_LOG(logDEBUG) << "run PZ while tray is running...";
    StartFrontEnd();
    CloseTrayLog();
    return 0;
  }

  Window().CreateSplash();
  TrayKey().WriteString("installPath", TrayFolder());

  FILE_LOG(logDEBUG) << "PZTray UpgradeProcess entry...";
  if (Update().UpgradeProcess()) {
    DeleteRunFlags();
    CloseTrayLog();
    return 0;
  }

  Usage().Initialize(platform::JoinPath(TrayFolder(), "eventwell.cfg"));
  {
    std::lock_guard<std::mutex> lock(g_first_run_mutex);
    g_first_run_thread = std::thread([] { Usage().FirstRunMonitorThread(&TheTrayState()); });
  }

  // The start values are reset before the connection opens: a presence list that arrives
  // while start-up still waits (a front end that registered first) must not be wiped.
  TheTrayState().ResetStartValues();

  if (StartMsgCenter() == -1) {
    FinishRun();
    Usage().Destroy();
    CloseTrayLog();
    return -1;
  }

  FILE_LOG(logDEBUG) << "startup PZ....";
  if (!StartFrontEnd()) {
    FILE_LOG(logERROR) << "startup PZ failed...";
  }

  FILE_LOG(logDEBUG) << "thread get yun msg after login..";

  if (!Window().Create()) {
    FinishRun();
    return 0;
  }

  int code = platform::RunMessageLoop();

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
