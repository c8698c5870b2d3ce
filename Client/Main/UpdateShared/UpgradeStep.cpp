#include "UpgradeStep.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "UpdatePrograms.h"
#include "platform/file_write.h"
#include "platform/json_depth.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace gantrel {
namespace trayupdate {

namespace {

const char kYauLibrary[] = "upgrade\\yau.dll";
const char kTrayKey[] = "SOFTWARE\\vantrel\\Gantrel";
const char kUpdateAvailable[] = "updateAvailable";
constexpr size_t kVersionBufferSize = 260;
constexpr size_t kUpgradeInfoBufferSize = 1024;

// Both functions of YAU take the caller's buffer and answer 0 on success.
using YauFunction = int (*)(char* buffer);

UpdateHooks WithDefaults(const std::string& tray_folder, UpdateHooks hooks) {
  if (!hooks.log) {
    hooks.log = [](int level, const std::string& text) {
      static const char* const kNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
      std::fprintf(stderr, "- %s: %s\n", kNames[level & 3], text.c_str());
    };
  }
  if (!hooks.registry_open) {
    hooks.registry_open = [] {
      return platform::RegCreateKey(platform::RegRoot::kCurrentUser, kTrayKey) ==
             platform::ERROR_SUCCESS;
    };
  }
  if (!hooks.write_update_available) {
    hooks.write_update_available = [](int flag) {
      platform::RegSetDword(platform::RegRoot::kCurrentUser, kTrayKey, kUpdateAvailable,
                            flag ? 1 : 0);
    };
  }
  if (!hooks.is_update_available) {
    hooks.is_update_available = [] {
      uint32_t value = 0;
      return platform::RegQueryDword(platform::RegRoot::kCurrentUser, kTrayKey, kUpdateAvailable,
                                     &value) == platform::ERROR_SUCCESS &&
             value != 0;
    };
  }
  if (!hooks.stop_asked) hooks.stop_asked = [] { return false; };
  const StopAsked stop = hooks.stop_asked;
  const ProgramLog log = [log = hooks.log](const std::string& line) { log(kLogInfo, line); };
  if (!hooks.run_nudgebox) {
    hooks.run_nudgebox = [tray_folder, stop, log](bool enforced, int* accepted) {
      return RunNudgebox(tray_folder, enforced, accepted, stop, log);
    };
  }
  if (!hooks.run_verscout) {
    // The check's log lines join the caller's, at their levels.
    const LevelLog lines = [log = hooks.log](int level, const std::string& text) {
      log(level, "Verscout.exe: " + text);
    };
    hooks.run_verscout = [tray_folder, stop, log, lines](int* accepted) {
      return RunVerscout(tray_folder, accepted, stop, log, lines);
    };
  }
  if (!hooks.start_updater) {
    hooks.start_updater = [tray_folder] { return StartUpdater(tray_folder); };
  }
  if (!hooks.is_process_running) {
    hooks.is_process_running = [](const std::string& name) {
      return platform::IsProcessRunning(name);
    };
  }
  return hooks;
}

}  // namespace

Updater::Updater(std::string tray_folder, UpdateHooks hooks)
    : tray_folder_(std::move(tray_folder)), hooks_(WithDefaults(tray_folder_, std::move(hooks))) {}

int Updater::CallYau(const char* function_name, size_t buffer_size, std::string* out) {
  std::string error;
  auto library = platform::Library::Load(kYauLibrary, tray_folder_, &error);
  if (!library) {
    Log(kLogError, "load yau.dll error!");
    return kYauNotLoaded;
  }
  auto function = library->Function<YauFunction>(function_name);
  if (!function) {
    // A library without the function is as useless to the tray as a missing one.
    Log(kLogError, std::string("load yau.dll error! no function ") + function_name);
    return kYauNotLoaded;
  }
  std::vector<char> buffer(buffer_size, '\0');
  int result = function(buffer.data());
  if (result == 0 && out) {
    // The library's text ends within the buffer; an unterminated one is cut at its end.
    buffer.back() = '\0';
    *out = buffer.data();
  }
  return result;
}

int Updater::LoadCurrentVersion(std::string* version) {
  std::string text;
  int result = CallYau("YAUGetCurrentVersion", kVersionBufferSize, &text);
  if (result == 0) {
    Log(kLogInfo, "Current version number is: " + text);
    if (version) *version = text;
  }
  return result;
}

int Updater::LoadUpgradeInfoText(std::string* text) {
  std::string info;
  int result = CallYau("YAUCheckUpdateInfo", kUpgradeInfoBufferSize, &info);
  if (result == 0 && text) *text = info;
  return result;
}

std::string Updater::UpgradeJsonPath() const {
  return platform::JoinPath(tray_folder_, "upgrade.json");
}

void Updater::WriteUpgradeJson(const std::string& text) {
  // Replaced whole, and only as a regular file of its own: a link there is not followed into
  // another file, and a FIFO or device is left alone instead of stalling the start. When it
  // cannot be written the prompt finds no file.
  platform::ReplaceOptions options;
  options.follow_links = false;
  if (!platform::ReplaceFile(UpgradeJsonPath(), text, options))
    Log(kLogError, "cannot write " + UpgradeJsonPath() + ": " + std::strerror(errno));
}

int Updater::QueryUpgradeInfo(bool* enforce, bool* has_update) {
  std::string text;
  int result = LoadUpgradeInfoText(&text);
  if (result != 0) return result;

  namespace pt = boost::property_tree;
  pt::ptree info;
  try {
    // The record's strings are GBK, which the JSON reader refuses: it reads them as UTF-8.
    // "upgrade.json" keeps the library's own bytes.
    const std::string utf8 = platform::AnsiToUtf8(text);
    if (!platform::JsonNestingWithin(utf8)) throw pt::json_parser_error("nested too deep", "", 0);
    std::istringstream in(utf8);
    pt::read_json(in, info);
  } catch (const pt::json_parser_error& e) {
    Log(kLogError, std::string("parse upgrade json format: ") + e.what());
    return kUpgradeInfoBad;
  }
  try {
    bool update = info.get<bool>("hasUpdate");
    if (has_update) *has_update = update;
    if (update) WriteUpgradeJson(text);
    bool enforced = info.get<bool>("enforce");
    if (enforce) *enforce = enforced;
  } catch (const pt::ptree_error& e) {
    Log(kLogError, std::string("parse upgrade json: ") + e.what());
    return kUpgradeInfoBad;
  } catch (...) {
    Log(kLogError, "cacth ... parse upgrade json error!!");
    return kUpgradeInfoBad;
  }
  return 0;
}

bool Updater::UpgradeProcess() {
  if (hooks_.registry_open()) hooks_.write_update_available(0);

  bool enforce = false, has_update = false;
  if (QueryUpgradeInfo(&enforce, &has_update) != 0 || !has_update) return false;
  hooks_.write_update_available(1);

  // -1 until the prompt has answered: a prompt that cannot be started is no yes.
  int accepted = -1;
  hooks_.run_nudgebox(enforce, &accepted);
  if (hooks_.stop_asked()) {
    // Ended while the prompt was open: whatever it answered, the tray goes.
    Log(kLogInfo, "the tray is ending: nothing is installed");
    return true;
  }
  if (accepted <= 0) {
    // A prompt that could not be started, could not show itself (it says why on standard
    // error) or was refused: no yes, so nothing is installed.
    Log(accepted < 0 ? kLogError : kLogInfo,
        accepted < 0 ? "Nudgebox.exe could not be started: no update without the user's answer"
                     : "Nudgebox.exe gave no yes (refused, or it could not ask): nothing is "
                       "installed");
    // An enforced update that was not accepted, however, leaves the tray no old version to
    // run on: it ends either way.
    if (enforce) Log(kLogInfo, "enforced update not accepted, the tray ends");
    return enforce;
  }
  if (!hooks_.start_updater()) {
    Log(kLogError, "Renewo_new.exe could not be started: the tray keeps running");
    return false;
  }
  Log(kLogInfo, "update accepted, Renewo_new.exe takes over");
  return true;
}

bool Updater::CheckUpdateNow() {
  std::unique_lock<std::mutex> lock(check_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    Log(kLogDebug, "CheckUpdateNow: a check is running already");
    return false;
  }
  if (hooks_.is_process_running(kVerscoutProgram)) {
    Log(kLogDebug, "CheckUpdateNow: Verscout.exe is running");
    return false;
  }
  int accepted = -1;
  hooks_.run_verscout(&accepted);
  if (accepted > 0 && !hooks_.start_updater())
    Log(kLogError, "Renewo_new.exe could not be started");
  return true;
}

bool Updater::IsUpdateAvailable() { return hooks_.is_update_available(); }

}  // namespace trayupdate
}  // namespace gantrel
