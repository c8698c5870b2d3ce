// The program's start and end: single instance, logger, window, message center.
#include <sys/stat.h>

#include "Hoverbar.h"
#include "logger/logger.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "platform/sync.h"

namespace hoverbar {

namespace {

constexpr char kLogTitle[] = "Tenwick Logging File!";

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void OpenLogger(const std::string& program_path) {
  const std::string cfg_path = ConfigPathFor(program_path);
  if (IsRegularFile(cfg_path)) {
    Log_Cfg_Std cfg("app.log", kLogTitle);
    log_global_open(&cfg, cfg_path.c_str(), "logger");
  } else {
    Log_Cfg_Std cfg("Hoverbar.log", kLogTitle);
    log_global_open(&cfg);
  }
  g_log_stream_sinks = {log_stream_sink_w, log_stream_sink};
  Log_Stream(&g_log_stream_sinks, LOG_INF) << "Hoverbar::Run!" << '\n';
  // The window kit's warnings go into the log too; the terminal shows them all the same.
  platform::SetWarningLog([](const std::string& text) { log_warning("%s", text.c_str()); }, false);
}

}  // namespace

std::string ConfigPathFor(const std::string& program_path) {
  const size_t dot = program_path.rfind('.');
  const size_t separator = program_path.find_last_of("/\\");
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
    return program_path.substr(0, dot) + ".cfg";
  // No extension here: "Hoverbar.cfg" beside the program, never the program file itself.
  return program_path + ".cfg";
}

int HoverbarMain(int argc, char** argv) {
  // SIGTERM, SIGINT and SIGHUP close the window, so every stop takes the one way out below;
  // first, so no thread (the logger's included) starts with them unblocked and a stop that
  // comes early is kept rather than killing the program half-started.
  platform::StopSignals signals;
  bool exists = false;
  auto mutex = platform::CreateMutex(kBarMutexName, false, &exists);
  if (exists) return 0;
  const std::string program_path = platform::ExePath();
  OpenLogger(program_path);
  int code = 0;
  {
    CZurarUDWnd bar;
    bar.SetProgramFolder(platform::DirName(program_path));
    HWND window =
        bar.Create(nullptr, kBarTitle, platform::WS_VISIBLE | platform::WS_OVERLAPPEDWINDOW,
                   platform::WS_EX_TOOLWINDOW);
    if (!window) {
      log_error("the tool bar window could not be made: %s", bar.last_error().c_str());
      code = 1;
    } else {
      // The window first: the main program's answers are posted to it.
      bar.ConnectMessageCenter(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
      platform::SetWindowPos(
          window, platform::HWND_TOPMOST, 0, 0, 0, 0,
          platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOACTIVATE);
      if (signals.Arm(window)) bar.Close(0);
      bar.ShowModal();
      signals.Arm(nullptr);
    }
  }
  log_flush();
  log_singleton_close();
  return code;
}

}  // namespace hoverbar
