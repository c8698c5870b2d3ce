#include "WavesmithMain.h"

#include "Dialogs.h"
#include "JiaojuForm.h"
#include "Util.h"
#include "platform/message_loop.h"
#include "platform/stop_signals.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace wavesmith {

namespace {
constexpr platform::UINT kHandOverWaitMs = 5000;
}  // namespace

bool HandOverToFirstInstance(const std::string& argument) {
  platform::HWND first = platform::FindWindow(kMainClass, kMainCaption);
  if (!first) return false;
  if (platform::ToLowerAscii(argument) == kShowMainArg) {
    platform::LRESULT result = 0;
    platform::SendMessageTimeout(first, WM_USER_SHOWMAIN, 1, 0, platform::SMTO_ABORTIFHUNG,
                                 kHandOverWaitMs, &result);
  }
  platform::ShowWindow(first, platform::SW_SHOWNORMAL);
  platform::SetForegroundWindow(first);
  return true;
}

int WavesmithMain(const std::string& argument) {
  platform::StopSignals stop_signals;
  bool exists = false;
  auto mutex = platform::CreateMutex(kMutexName, false, &exists);
  if (exists) {
    // A file named to the second instance is not passed on.
    HandOverToFirstInstance(argument);
    return 0;
  }
  if (!RegisterWaveControl()) {
    ShowMsg(kRegisterFailedText);
    return 1;
  }
  TJiaojuForm form(Folders(), argument);
  form.quit_on_close = true;
  if (!form.CreateAndShow()) return 1;
  // Every stop signal takes the same way out as the window's close, without the question.
  if (stop_signals.Arm(form.GetHWND(), WM_WAVESMITH_STOP)) form.FinishClose();
  const int code = platform::RunMessageLoop();
  FreeMessageForm();
  return code;
}

}  // namespace wavesmith
