// The program start: the start report, the single instance and the window's life.
#include <cstdio>
#include <mutex>

#include "PZmcCli/PZmcCli.h"
#include "SnapviewForm.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/sync.h"

namespace snapview {

namespace {

// The form that hub notices go to; none before it exists and after it is gone.
std::mutex g_form_mutex;
TSnapviewForm* g_form = nullptr;

void SetNoticeTarget(TSnapviewForm* form) {
  std::lock_guard<std::mutex> lock(g_form_mutex);
  g_form = form;
}

void RunWindow(const SnapviewCommandLine& command_line, platform::StopSignals& signals) {
  TSnapviewForm form(command_line, platform::ExeDir());
  if (!form.CreateForm()) {
    std::fprintf(stderr, "Snapview: the window could not be made\n");
    return;
  }
  SetNoticeTarget(&form);
  if (signals.Arm(form.GetHWND())) platform::PostMessage(form.GetHWND(), platform::WM_CLOSE, 0, 0);
  platform::RunMessageLoop();
  signals.Arm(nullptr);
  SetNoticeTarget(nullptr);
}

}  // namespace

int SnapviewMain(int argc, char** argv) {
  const SnapviewCommandLine command_line = ReadSnapviewCommandLine(argc, argv);
  // SIGTERM, SIGINT and SIGHUP close the form: the capture stops and the loop ends in order.
  platform::StopSignals signals;
  PZmcc::PZmcClient client(nullptr, nullptr);
  client.SetHandlers(
      [](const char* text) {
        std::lock_guard<std::mutex> lock(g_form_mutex);
        if (g_form) g_form->OnCenterMessage(text);
      },
      nullptr);
  client.Open(PZmcClientDefaultUrl());
  client.Register(kHubName, platform::GetCurrentProcessId());

  if (!ListVideoDevices().empty()) {
    if (command_line.run_from_pz) client.Send("cameraInfo", "main", "snapview|yescamera");
    bool exists = false;
    auto mutex = platform::CreateMutex(kSnapviewMutexName, true, &exists);
    if (mutex && !exists) RunWindow(command_line, signals);
  } else {
    client.Send("cameraInfo", command_line.run_from_pz ? "main" : "eb", "snapview|nocamera");
  }
  client.Close();
  return 0;
}

}  // namespace snapview
