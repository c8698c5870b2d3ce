#pragma once
// The tray's usage reports: every record the tray writes about its own run, the e-book
// reader's presence and the front end's logins, and the "monitor" requests it passes on for
// other tools. Records go to the usage-log library (eventwell_writelogwithmap) unless a test
// puts another sink in its place.
//
// The tray calls in from its GUI thread, its first-run thread and its connection thread;
// the process-wide texts (application name, installed version, client id) are guarded here,
// so a record built before the first-run thread has the client id carries the empty text.
#include <functional>
#include <mutex>
#include <string>

#include "MachineInfo.h"
#include "eventwell/eventwell.h"

namespace gantrel::usage {

// Module codes and tags of the tray's own records.
extern const char kInstallModule[];  // "05111"
extern const char kTrayModule[];     // "05112": the tray's run and the front end's logins
extern const char kTrayTag[];        // "pz"
extern const char kBookModule[];     // "0162": the e-book reader's presence
extern const char kBookTag[];        // "pz_kelmbook"

// Same numbering as the tray's line log (ERROR 0 ... DEBUG 3).
enum UsageLogLevel { kLogError = 0, kLogWarning = 1, kLogInfo = 2, kLogDebug = 3 };

using RecordSink = std::function<void(const std::string& event, UsageFieldMap fields)>;
using LogSink = std::function<void(int level, const std::string& text)>;

// Everything the reports reach outside themselves. DefaultUsageDeps acts for real.
struct UsageDeps {
  std::function<void(const std::string& ansi_config_path)> initialize;  // eventwell_initialize
  RecordSink write;                                                     // eventwell_writelogwithmap
  std::function<void()> destroy;                                        // eventwell_destroy
  LogSink log;                 // default: the standard error stream
  MachineSources machine;      // default: LinuxMachineSources()
  std::string first_run_flag;  // default: "<AppData>/vantrel/frflag"
};
UsageDeps DefaultUsageDeps();

// Settings kept in memory: an anonymous file that its path names while this object lives.
class SettingsInMemory {
 public:
  SettingsInMemory() = default;
  ~SettingsInMemory();
  SettingsInMemory(const SettingsInMemory&) = delete;
  SettingsInMemory& operator=(const SettingsInMemory&) = delete;
  // False (errno set) when no such file can be made.
  bool Hold(const std::string& text);
  std::string path() const;

 private:
  int fd_ = -1;
};

// "eventwell.cfg" as shipped keeps the records under the user's data folder, which it names
// "%AppData%"; the usage-log library takes paths as they stand. When the file at
// `shipped_path` holds that mark, a copy with `app_data` written in is put into
// "<app_data>/vantrel/eventwell.cfg" (made at each start, so a change to the shipped file
// counts) and its path returned. When that copy cannot be written (a full disk; `error` says
// why) the same text is kept in `memory` and its path returned instead, so the records still
// go to the user's folder once it has room, never to a folder named "%AppData%". Otherwise
// `shipped_path` itself. A missing shipped file is no error here: the library reports it.
extern const char kAppDataMark[];  // "%AppData%"
std::string UserUsageConfig(const std::string& shipped_path, const std::string& app_data,
                            std::string* error, SettingsInMemory* memory);

// 35 characters of [0-9A-Za-z] from a freshly seeded generator, so ids made in the same
// second (or on two threads at once) differ.
std::string MakeSessionId();

// What became of a "monitor" request.
enum class MonitorResult {
  kWritten = 0,        // one record written
  kNotJson = 1,        // not JSON: logged with the parser's message
  kNotMonitor = 2,     // not a logic "monitor" message: nothing done
  kNoAction = 3,       // "data" names no action: nothing done, nothing logged
  kMissingMember = 4,  // "type", "action", "data" or "arguments" missing: logged
};

class TrayUsageReports {
 public:
  explicit TrayUsageReports(UsageDeps deps = DefaultUsageDeps());
  TrayUsageReports(const TrayUsageReports&) = delete;
  TrayUsageReports& operator=(const TrayUsageReports&) = delete;

  // Start-up, before any record: the edition tag ("pz", "pz_vs", ...) as "product" and
  // "app", and the installed version as "pz_version" (empty when unknown).
  void SetApplicationName(const std::string& name);
  void SetInstalledVersion(const std::string& version);
  // The client id once the first-run thread has it, else empty.
  std::string ClientId() const;

  // The usage-log library's life: the path of "eventwell.cfg" (UTF-8; the library gets it
  // in the ANSI code page), and the release at exit.
  void Initialize(const std::string& config_path);
  void Destroy();

  // Body of the first-run thread: finds the client id (stored or derived), writes the
  // "install" record on the first run of this user account, then the run's "trigger" and
  // "enter" records. `publish_app_session` gets the run's session id (35 characters and "a")
  // before its "enter" record is written; the same id is returned. `gate`, when given, runs
  // the writes of the install record and of the run's records, or answers false without
  // running them: the thread then stops (the tray keeps records from a run that is ending),
  // and the id returned is empty. Never throws.
  using RecordGate = std::function<bool(const std::function<void()>& writes)>;
  std::string FirstRunMonitorThread(
      const std::function<void(const std::string&)>& publish_app_session = {},
      const RecordGate& gate = {});

  // Presence of the e-book reader: "enter" when "eb" joins (returns its new session id),
  // "quit" when it leaves or the tray exits while it is there.
  std::string OpenBookSession();
  void CloseBookSession(const std::string& eb_session_id);
  // The front end's login: "enter" at login (returns the new session id), "quit" at logout
  // or at tray exit while the login is open.
  std::string OpenLoginSession(const std::string& user_id);
  void CloseLoginSession(const std::string& user_id, const std::string& main_session_id);
  // The tray's own run, closed at exit.
  void CloseRunSession(const std::string& app_session_id);

  // The logic "monitor" message (its whole text) as one record of the event it names, with
  // the tray's client id in place of any the request brings.
  MonitorResult ForwardMonitorRequest(const std::string& text);

  // The record builders the events above are made of.
  void WriteUsageRecord(const std::string& event, UsageFieldMap fields);
  void ReportTrigger(const std::string& module, const std::string& tag);
  void ReportEnterQuit(const std::string& module, const std::string& user_id,
                       const std::string& session_id, const std::string& tag, bool enter);

 private:
  void Log(int level, const std::string& text) const;
  void RunFirstRun(const std::function<void(const std::string&)>& publish_app_session,
                   const RecordGate& gate, std::string* app_session_id);

  const UsageDeps deps_;
  mutable std::mutex mutex_;  // guards the three texts below
  std::string application_name_;
  std::string installed_version_;
  std::string client_id_;
};

}  // namespace gantrel::usage
