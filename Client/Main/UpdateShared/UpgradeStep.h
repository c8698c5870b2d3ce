#pragma once
// The tray's update step. The tray never downloads anything itself: it asks the update-check
// library YAU ("upgrade\\yau.dll") whether an update exists, asks the user through the prompt
// program, and hands over to the suite's own update client "upgrade\\Renewo_new.exe".
//
// What the tray core provides comes in through UpdateHooks; every hook left empty gets a
// default that acts for real (the registry key, the programs below the tray folder).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace gantrel {
namespace trayupdate {

// Log levels of the tray's line log.
enum LogLevel { kLogError = 0, kLogWarning = 1, kLogInfo = 2, kLogDebug = 3 };

struct UpdateHooks {
  // One line of the tray's line log. Default: standard error.
  std::function<void(int level, const std::string& text)> log;
  // Whether the tray registry key is open (start-up writes "updateAvailable" only then).
  std::function<bool()> registry_open;
  // Writes the REG_DWORD "updateAvailable" (1 for any non-zero flag).
  std::function<void(int flag)> write_update_available;
  // "updateAvailable" is present and not 0.
  std::function<bool()> is_update_available;
  // Run and wait. False when the program could not be started (or its exit code read);
  // `accepted` is then left alone, else it becomes 1 for exit code 0 and 0 otherwise.
  std::function<bool(bool enforced, int* accepted)> run_nudgebox;
  std::function<bool(int* accepted)> run_verscout;
  // Starts "upgrade\\Renewo_new.exe" without waiting; true when it was created.
  std::function<bool()> start_updater;
  // The tray is ending. The default prompt and check programs still waited for are then
  // asked to end, and the start-up step ends the tray. Default: never.
  std::function<bool()> stop_asked;
  // A process with this program file name runs (case ignored).
  std::function<bool(const std::string& program_file_name)> is_process_running;
};

// Results of the YAU calls.
constexpr int kYauOk = 0;
constexpr int kYauNotLoaded = -1;
// QueryUpgradeInfo: the text is not JSON, or a member is missing or not a boolean.
constexpr int kUpgradeInfoBad = -1;

class Updater {
 public:
  explicit Updater(std::string tray_folder, UpdateHooks hooks = {});

  const std::string& tray_folder() const { return tray_folder_; }
  const UpdateHooks& hooks() const { return hooks_; }

  // The installed version (0), -1 when "yau.dll" cannot be loaded or lacks the function,
  // else the library's own code. Loads and frees the library on each call; any thread.
  int LoadCurrentVersion(std::string* version);
  // The UpgradeInfo text, with the same results.
  int LoadUpgradeInfoText(std::string* text);
  // 0 with both outs set; -1 for a bad text; else LoadUpgradeInfoText's code with the outs
  // untouched. Writes "upgrade.json" when an update exists.
  int QueryUpgradeInfo(bool* enforce, bool* has_update);
  // "upgrade.json" in the tray folder, exactly the library's text.
  void WriteUpgradeJson(const std::string& text);
  std::string UpgradeJsonPath() const;

  // The start-up step. True asks start-up to end now: the update client took over, an
  // enforced update was not accepted (refused, or its prompt could not start or could not
  // ask), or the tray was asked to end while the prompt was open. Nothing is updated without
  // the user's yes at the prompt.
  bool UpgradeProcess();

  // The check on request (tray menu, "chkupdate"). At most one runs at a time, and none while
  // a "Verscout.exe" runs: false then, at once, and the caller sends nothing. True when the
  // check program ran (the caller then sends "canupgrade"); the update client is started
  // when the user accepted there.
  bool CheckUpdateNow();

  bool IsUpdateAvailable();

 private:
  void Log(int level, const std::string& text) const { hooks_.log(level, text); }
  int CallYau(const char* function_name, size_t buffer_size, std::string* out);

  std::string tray_folder_;
  UpdateHooks hooks_;
  std::mutex check_mutex_;
};

}  // namespace trayupdate
}  // namespace gantrel
