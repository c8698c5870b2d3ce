#include "App.h"

#include <sys/stat.h>

#include <string>

#include "HWEngine.h"
#include "LogAdditions.h"
#include "PenloreJsonAPI.h"
#include "Utils.h"
#include "WriteFrameWnd.h"
#include "logger/logger.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "platform/ui.h"

namespace quillpad {

using namespace platform;

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

int ImeInquire(const char* folder) {
  QP_TRACE_PERF("::inkEnginInitCatchExp");
  PenloreJsonAPI_loader& loader = PenloreJsonAPI_INST();
  int result = 0;
  for (const char* name : {"KelmHcr.dll", "KelmHcr64.dll"}) {
    std::string path = PathJoin(folder, name, '/');
    result = loader.loadmod(path.c_str());
    if (g_log_impl.load())
      log_info("ImeInquire() | PenloreJsonAPI_INST.loadmod(%s) ret:%d", path.c_str(), result);
    if (!loader.loaded() && g_log_impl.load())
      log_error("ImeInquire() | PenloreJsonAPI_INST.loadmod(%s) ret:%d load failure!!!",
                path.c_str(), result);
    if (result == 0) {
      g_bKelmHcrLoaded = true;
      return 0;
    }
  }
  return result;
}

int QuillpadMain() {
  // A stop signal, or the end of the display, closes the window as its close button does;
  // one that comes before the window exists is kept until it does. First, before any thread
  // starts.
  StopSignals signals;

  char folder[kMaxPath] = {0};
  PathFolder(folder, ExePath().c_str(), '/');
  const std::string ini = PathJoin(folder, "Quillpad.ini", '/');
  const std::string log = PathJoin(folder, "Quillpad.log", '/');

  Log_Cfg_Std cfg(log.c_str(), "Quillpad Exe Logging", 0);
  cfg.flush = true;
  cfg.maxcount = 10;
  cfg.level = 0;
  cfg.console_level = 0;
  if (IsRegularFile(ini)) {
    cfg.level = 3;
    cfg.console_level = 3;
    log_global_open(ini.c_str(), "logger", &cfg, LOG_MODULE_MAIN);
  }

  const std::string skin = PathJoin(folder, "skin/KelmIme", '/');
  ui::SetResourcePath(skin);
  CWriteFrameWnd::SetResourceFolder(skin);
  ImeInquire(folder);

  HWEngine& engine = HWEngine::Instance();
  engine.Start();

  auto* window = new CWriteFrameWnd(true);
  if (window->instIsAlreadyExist()) {
    if (HWND first = FindWindow(kWriteWndClass, kWriteWndTitle)) {
      PostMessage(first, WM_USER_INKRESTORE, 0, 0);
      if (g_log_impl.load()) log_error("mainProcess | 较新的版本已经运行！");
      delete window;  // never created: nothing deletes it for us
      // The worker and the listener end here, not during the process's static teardown.
      engine.Stop();
      return -1;
    }
  }

  HWND hwnd = window->Create(nullptr, kWriteWndTitle,
                             WS_VISIBLE | WS_DISABLED | WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0);
  if (!hwnd) {
    // A failed creation has deleted the window object already (it deletes itself).
    if (g_log_impl.load()) log_error("mainProcess | 创建写字窗口失败");
    engine.Stop();
    return 1;
  }
  window->CenterWindow();
  SetWindowText(hwnd, kWriteWndTitle);
  ShowWindow(hwnd, SW_SHOW);
  window->setTopMost();
  if (signals.Arm(hwnd, WM_HOST_CLOSE)) PostMessage(hwnd, WM_HOST_CLOSE, 0, 0);

  RunMessageLoop();

  signals.Arm(nullptr);
  // A quit without a close (the system menu's close) leaves the window: it goes here, and
  // with it the object and the single-instance mutex.
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  engine.Stop();
  return 0;
}

}  // namespace quillpad
