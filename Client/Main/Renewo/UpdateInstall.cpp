#include "UpdateInstall.h"

#include <sys/stat.h>

#include <cstdio>

#include "RenewoState.h"
#include "RenewoText.h"
#include "UpdateDownloader.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace renewo {

namespace {

// The owner may run what was downloaded: a package arrives as a plain file.
void MakeExecutable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode | S_IXUSR);
}

std::string StepText(const char* format, int index, const std::string& version) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), format, index,
                static_cast<int>(ProgramInstallTask().packages.size()), version.c_str());
  return buffer;
}

}  // namespace

int StartProcess(const std::string& path, bool silent) {
  platform::ProcessHandle handle;
  std::string error;
  std::vector<std::string> args;
  if (silent) args.push_back("/S");
  platform::StartOptions options;
  options.hidden = silent;
  if (!platform::CreateProcess(path, args, options, &handle, &error)) {
    Log_Stream(&g_log_stream_sinks, LOG_ERR) << "CreateProcess error ,GetLastError: " << error;
    return -1;
  }
  return handle.pid;
}

void InstallUpdateRunnable::run() {
  auto* task = static_cast<InstallUpdateTask*>(task_);
  const PackageMap packages = task->packages;
  SettingsIni ini;
  UpdateSettings settings;
  LoadUpdateSettings(&settings);
  const bool silent = settings.settings.update_mode == 1;
  int index = 0;
  bool all_ran = true;
  for (const auto& [version, path] : packages) {
    ++index;
    Log_Stream() << "Install version: " << version << " ,package: " << path;
    // Checked again right before it runs: the file may have been replaced since it arrived.
    auto arrived = task->digests.find(version);
    if (arrived == task->digests.end() || PackageDigest(path) != arrived->second) {
      Log_Stream(&g_log_stream_sinks, LOG_ERR)
          << "Install version: " << version << " refused, its package is not the one downloaded";
      task->callback(kInstallFailed, index, version);
      all_ran = false;
      break;
    }
    MakeExecutable(path);
    int pid = StartProcess(path, silent);
    task->callback(kInstallStarted, index, version);
    int exit_code = -1;
    if (pid > 0) {
      platform::ProcessHandle handle;
      handle.pid = pid;
      platform::WaitForProcess(handle, platform::INFINITE, &exit_code);
    }
    if (pid <= 0 || exit_code != 0) {
      // Nothing after a failed package runs: a later one may build on it.
      Log_Stream(&g_log_stream_sinks, LOG_ERR)
          << "Install version: " << version << " failed, exit code " << exit_code;
      task->callback(kInstallFailed, index, version);
      all_ran = false;
      break;
    }
    if (!ini.WriteProductVersion(version)) {
      struct stat st;
      if (lstat(ini.path().c_str(), &st) == 0) {
        // Installed but not recorded: the next query would start from a version that is not
        // there, so nothing after it runs.
        Log_Stream(&g_log_stream_sinks, LOG_ERR)
            << "Install version: " << version << " ran, but could not be recorded in "
            << ini.path();
        task->callback(kInstallFailed, index, version);
        all_ran = false;
        break;
      }
      Log_Stream() << "No " << ini.path() << ": version " << version << " is not recorded";
    }
    Log_Stream() << "Finish install version: " << version;
  }
  if (all_ran) Log_Stream() << "All packages have been installed !";
  task->callback(kInstallDone, 0, "");
  reset();
}

void OnInstallProgress(int kind, int index, std::string text) {
  switch (kind) {
    case kInstallStarted:
      SetTipTextInColour(StepText("(%d/%d) 正在安装%s版本更新包，请勿关闭本程序！", index, text),
                         kRed);
      break;
    case kInstallFailed:
      SetTipTextInColour(StepText("(%d/%d) %s版本更新包安装失败！", index, text), kRed);
      break;
    case kInstallDone:
      ShowCompletePanel();
      break;
    default:
      break;
  }
}

void FinishAction() {
  UpdateSettings settings;
  LoadUpdateSettings(&settings);
  const std::string& launcher = settings.product.launcher;
  // The start maps "..\Gantrel.exe" to the program "Gantrel"; its existence is checked so.
  if (!launcher.empty() && FileExists(platform::NativeName(launcher))) {
    StartProcess(launcher, false);
  } else {
    Log_Stream() << "Launcher file : " << launcher << " not exist !";
  }
}

}  // namespace renewo
