#pragma once
// The installation: the downloaded packages run one after another as installers, oldest
// version first, each recorded as [Product] Version once it ended with 0; then the finish
// button starts the product's launcher.
#include <string>

#include "UpdateTasks.h"

namespace renewo {

// Kinds of OnInstallProgress.
enum InstallProgressKind { kInstallStarted = 1, kInstallFailed = 2, kInstallDone = 3 };

class InstallUpdateRunnable : public RunnableBase {
 public:
  using RunnableBase::RunnableBase;
  void run() override;
};

// On the install thread. Started and failed: `index` from 1 and the version being run in
// `text`; done: all have run (or the run stopped at a failure).
void OnInstallProgress(int kind, int index, std::string text);

// Starts `path` with "/S" when `silent`, in the current folder, from an argv (a path with
// blanks is one argument). The process id, or -1 with an error line.
int StartProcess(const std::string& path, bool silent);

// The finish button: the launcher when its file is there, else a log line.
void FinishAction();

}  // namespace renewo
