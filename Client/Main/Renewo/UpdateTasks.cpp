/*
 * Starts a task's runnable on its own thread, at most once per task: `running` is set before the
 * thread starts and stays 1, so a second call returns without touching the thread.
 */
#include "UpdateTasks.h"

#include "UpdateInstall.h"
#include "UpdateQuery.h"

namespace renewo {

namespace {

template <class Runnable>
int StartTask(TaskBase* task) {
  if (task->thread) {
    if (task->running == 1) return 0;
    task->thread.reset();
  }
  task->running = 1;
  task->thread = std::make_unique<ThreadBase>(std::make_unique<Runnable>(task));
  task->thread->Start();
  return 0;
}

}  // namespace

int StartCheckUpdate(CheckUpdateTask* task) { return StartTask<CheckUpdateRunnable>(task); }

int StartInstallUpdate(InstallUpdateTask* task) { return StartTask<InstallUpdateRunnable>(task); }

}  // namespace renewo
