#pragma once
// The speed change: the speed dialog, the worker that runs the outside speed tool and the
// progress dialog that waits for it on the window's thread.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "platform/ui.h"

namespace wavesmith {

// The factor of a track bar position (0 to 100; 50 is 1, 0 is 1.8, 100 is 0.55).
float SpeedFactor(int position);
// The factor on the tool's command line: up to 15 significant digits, "." as separator.
std::string SpeedFactorText(float factor);
// Whether a factor is too close to 1 to be worth a run of the tool.
bool SpeedUnchanged(float factor);

constexpr char kSpeedTool[] = "tempshift.exe";
constexpr char kSpeedEventName[] = "WaitAdjustSpeedEvent";

class TAdjustSpeedForm : public platform::ui::Form {
 public:
  TAdjustSpeedForm();
  // IDOK with `factor` set, or IDCANCEL.
  int Execute(float* factor);
  int position = 50;  // the track bar, 0 to 100

 private:
  platform::ui::Label* value_ = nullptr;
  void Move(int step);
};

// Runs the tool on its own thread and signals the event when the tool has ended. Joined by
// Finish (or the destructor), which ends a tool that still runs.
class TAdjustSpeedThread {
 public:
  TAdjustSpeedThread(std::string program, std::string source, std::string target, int rate,
                     int bits, float factor, std::shared_ptr<platform::NamedEvent> event);
  ~TAdjustSpeedThread();
  void Start();
  void Finish();
  // The tool's exit code; -1 when it did not run or was ended.
  int exit_code() const { return exit_code_; }

 private:
  void Run();
  std::string program_, source_, target_;
  int rate_, bits_;
  float factor_;
  std::shared_ptr<platform::NamedEvent> event_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> exit_code_{-1};
};

class TFormAdjustSpeedInProgress : public platform::ui::Form {
 public:
  static constexpr int kTickMs = 500, kTickLimit = 1800;  // 15 minutes
  explicit TFormAdjustSpeedInProgress(int bar_max);
  std::shared_ptr<platform::NamedEvent> event() const { return event_; }
  int tick_limit = kTickLimit;
  // IDOK once the event is signalled, IDCANCEL at the tick limit.
  int Execute();

 private:
  void Tick();
  std::shared_ptr<platform::NamedEvent> event_;
  platform::ui::Progress* bar_ = nullptr;
  int bar_max_ = 1;
  int ticks_ = 0;
};

}  // namespace wavesmith
