#include "RenewoApp.h"

#include <unistd.h>

#include "MainUIWnd.h"
#include "RenewoState.h"
#include "UpdateSettings.h"
#include "logger/logger.h"
#include "platform/debug.h"
#include "platform/stop_signals.h"
#include "qdum.h"

namespace renewo {

namespace p = platform;

void OpenRenewoLog() {
  Log_Cfg_Std cfg((GetModuleFolder() + "log/renewo.log").c_str(), "Tenwick Logging File!");
  cfg.level = 15;
  cfg.console_level = 15;
  log_global_open(&cfg);
  g_log_stream_sinks = Log_Stream_Sinks(log_stream_sink_w, log_stream_sink);
  // The window kit's warnings go into the log too; the terminal shows them all the same.
  p::SetWarningLog([](const std::string& text) { log_warning("%s", text.c_str()); }, false);
}

void CloseRenewoLog() {
  log_flush();
  log_singleton_close();
}

int RunRenewo() {
  OpenRenewoLog();
  Log_Stream() << "Renewo::Run!";
  bool threads_ended = true;
  {
    CMainUIWnd window;
    if (window.Create(nullptr, "Renewo", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW,
                      p::WS_EX_APPWINDOW)) {
      // A stop signal, or the end of the display, ends the run as the close button does; one
      // that came earlier waited, blocked, for the window to be there.
      p::StopSignals signals([&window](int) { window.Close(1); });
      window.CenterWindow();
      window.ShowModal();
    } else {
      Log_Stream(&g_log_stream_sinks, LOG_ERR)
          << "The window cannot be made: " << window.last_error();
    }
    // Downloads stop and the manager's thread ends on every way out, while the log its
    // events write to is still open; left to the library's unload, it would outlive the log.
    qdum_destroy();
    // A check still waiting on the server is cancelled; one stuck where no cancel reaches
    // (a name lookup, a connect) is not waited for, nor an installer still running when a
    // stop signal came.
    InstallUpdateTask& install = ProgramInstallTask();
    threads_ended =
        window.StopCheckThread(1000) && (!install.thread || install.thread->TryJoin(1000));
    if (!threads_ended) {
      Log_Stream() << "A worker thread did not end; leaving without it.";
      CloseRenewoLog();
      _exit(0);  // static destructors would run under the thread still inside them
    }
  }
  CloseRenewoLog();
  return 0;
}

}  // namespace renewo
