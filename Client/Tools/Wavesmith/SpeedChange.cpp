/*
 * Turns a track bar position into a speed factor, lets the user pick it, runs the outside tool
 * with it and waits for the result. The position is kept in the speed dialog, and the factor is
 * derived from it for both the label and the result. The progress dialog creates the named event
 * that a worker can be given; the worker sets it from its own thread, and the dialog polls it from
 * a timer. Construct that dialog before starting the worker, because its constructor resets the
 * event.
 */
#include "SpeedChange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Dialogs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window.h"

namespace wavesmith {

using platform::ui::Button;
using platform::ui::Label;

// The scale runs against the position and has a different slope on each side of 50: position 45
// gives 1 + 0.05 * 1.6 = 1.08, position 55 gives 1 - 0.05 * 0.9 = 0.955.
float SpeedFactor(int position) {
  const int d = 50 - position;
  if (d > 0) return 1 + static_cast<float>(d) / 100 * 1.6f;
  if (d < 0) return 1 + static_cast<float>(d) / 100 * 0.9f;
  return 1;
}

std::string SpeedFactorText(float factor) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", static_cast<double>(factor));
  return text;
}

// The range is one-sided: 1.08, one step faster, counts as unchanged, while 0.955, one step
// slower, does not.
bool SpeedUnchanged(float factor) { return factor >= 1 && factor <= 1.11f; }

// ---- TAdjustSpeedForm ----

TAdjustSpeedForm::TAdjustSpeedForm() : Form("TAdjustSpeedForm", 320, 150) {
  Add<Label>("lblTitle", {10, 6, 300, 28})->SetText("速度调节");
  value_ = Add<Label>("lblValue", {20, 40, 300, 64});
  // The kit paints over what the window showed: a label whose text changes paints its own
  // face (the window's white), or the old factor stays under the new one.
  value_->SetAttribute("bkcolor", "#FFFFFFFF");
  struct Part {
    const char* name;
    const char* text;
    int left, step;
  };
  for (const Part& p : {Part{"btnSlower", "慢", 20, 5}, Part{"btnFaster", "快", 90, -5}}) {
    auto* b = Add<Button>(p.name, {p.left, 70, p.left + 60, 94});
    b->SetText(p.text);
    // The handler outlives the loop, so it captures its own copy of the step and not the loop's
    // reference.
    const int step = p.step;
    b->On("click", [this, step](const platform::ui::Notification&) { Move(step); });
  }
  auto* ok = Add<Button>("btnOk", {150, 110, 220, 136});
  ok->SetText("确定");
  ok->On("click", [this](const platform::ui::Notification&) { Close(platform::IDOK); });
  auto* cancel = Add<Button>("btnCancel", {230, 110, 300, 136});
  cancel->SetText("取消");
  cancel->On("click", [this](const platform::ui::Notification&) { Close(platform::IDCANCEL); });
}

void TAdjustSpeedForm::Move(int step) {
  position = std::min(100, std::max(0, position + step));
  // Four characters are enough for two decimals: 1.08 as a float prints as 1.08000004291534 and
  // shows as "1.08".
  value_->SetText(SpeedFactorText(SpeedFactor(position)).substr(0, 4));
}

// Each run starts again at 50, and Move(0) brings the label in line with it. A window that already
// exists is used again, and `factor` is written only on IDOK.
int TAdjustSpeedForm::Execute(float* factor) {
  position = 50;
  Move(0);
  if (!GetHWND() && !Create(nullptr, "速度调节", platform::WS_POPUP, 0)) return platform::IDCANCEL;
  if (RunDialog(*this) != platform::IDOK) return platform::IDCANCEL;
  *factor = SpeedFactor(position);
  return platform::IDOK;
}

// ---- TAdjustSpeedThread ----

TAdjustSpeedThread::TAdjustSpeedThread(std::string program, std::string source, std::string target,
                                       int rate, int bits, float factor,
                                       std::shared_ptr<platform::NamedEvent> event)
    : program_(std::move(program)),
      source_(std::move(source)),
      target_(std::move(target)),
      rate_(rate),
      bits_(bits),
      factor_(factor),
      event_(std::move(event)) {}

TAdjustSpeedThread::~TAdjustSpeedThread() { Finish(); }

// Meant for one call per object: assigning over a joinable std::thread ends the program, and
// Finish leaves stop_ set.
void TAdjustSpeedThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TAdjustSpeedThread::Finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TAdjustSpeedThread::Run() {
  if (!platform::FileExists(platform::NativeName(source_))) return;
  const std::string line =
      platform::ArgvToCommandLine({"tempshift", source_, target_, SpeedFactorText(factor_),
                                   std::to_string(rate_), std::to_string(bits_)});
  platform::StartOptions options;
  options.hidden = true;
  platform::ProcessHandle tool;
  if (platform::CreateProcessFromCommandLine(program_, line, options, &tool)) {
    int code = -1;
    // Waiting in slices of 50 ms lets the loop look at stop_ between them, so Finish does not have
    // to sit out a long conversion.
    while (platform::WaitForProcess(tool, 50, &code) == platform::WAIT_TIMEOUT) {
      if (stop_) {
        // The wait was given up: the tool goes too, so that it writes nothing later.
        platform::TerminateProcess(tool.pid);
        platform::WaitForProcess(tool, 5000, &code);
        code = -1;
        break;
      }
    }
    // Stored before the event is set, so whoever wakes on the event reads the final code. The
    // event is also set when the tool did not start or was ended; only the code tells these apart.
    exit_code_ = code;
  }
  event_->Set();
}

// ---- TFormAdjustSpeedInProgress ----

TFormAdjustSpeedInProgress::TFormAdjustSpeedInProgress(int bar_max)
    : Form("TFormAdjustSpeedInProgress", 360, 110),
      event_(platform::CreateEvent(kSpeedEventName, true, false)),
      bar_max_(std::max(1, bar_max)) {
  Add<Label>("Label1", {20, 30, 340, 54})->SetText("正在转换，请稍候...");
  bar_ = Add<platform::ui::Progress>("ProgressBar1", {20, 64, 340, 80});
  bar_->SetAttribute("max", std::to_string(bar_max_));
  // A run of an earlier change may have left the event of that name signalled.
  if (event_) event_->Reset();
}

void TFormAdjustSpeedInProgress::Tick() {
  ++ticks_;
  // The bar shows activity, not progress: past its maximum it starts again from 0.
  bar_->SetValue(bar_->GetValue() + 1 > bar_max_ ? 0 : bar_->GetValue() + 1);
  int result = 0;
  if (ticks_ >= tick_limit) result = platform::IDCANCEL;
  // Checked after the limit, so a signal that arrives by the last tick still counts as IDOK.
  if (event_ && event_->Wait(0) == platform::WAIT_OBJECT_0) result = platform::IDOK;
  if (result) {
    KillFormTimer(1);
    Close(result);
  }
}

int TFormAdjustSpeedInProgress::Execute() {
  if (!event_) return platform::IDCANCEL;
  if (!GetHWND() && !Create(nullptr, "正在转换...", platform::WS_POPUP, 0))
    return platform::IDCANCEL;
  CenterWindow();
  ticks_ = 0;
  // The timer has to be set before ShowModal, which does not return until the dialog closes.
  SetFormTimer(1, kTickMs, [this] { Tick(); });
  CallDialogHook(*this);
  const int code = ShowModal();
  return code == platform::IDOK ? platform::IDOK : platform::IDCANCEL;
}

}  // namespace wavesmith
