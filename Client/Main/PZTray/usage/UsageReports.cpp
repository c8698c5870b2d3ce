/*
 * Builds the tray's usage records and passes them to the usage-log library through replaceable
 * callbacks. Initialize settles which configuration the library starts with. FirstRunMonitorThread
 * obtains the client id, writes an install record where the marker file is missing and opens the
 * run session. Session records and forwarded requests end in WriteUsageRecord, which adds the
 * product, application and version fields. The mutex guards those names and the client id, which
 * must be set before a record can carry it.
 */
#include "UsageReports.h"

#include <glog/logging.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "ClientId.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace gantrel::usage {

namespace pt = boost::property_tree;

const char kInstallModule[] = "05111";
const char kTrayModule[] = "05112";
const char kTrayTag[] = "pz";
const char kBookModule[] = "0162";
const char kBookTag[] = "pz_kelmbook";

namespace {

const char kSessionAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kSessionIdLength = 35;

// "05" marks the tray's own application, "01" any other.
const char* PzApp(const std::string& tag) { return tag == kTrayTag ? "05" : "01"; }

std::mt19937_64 SeededEngine() {
  std::array<std::seed_seq::result_type, 8> words{};
  try {
    // Both the constructor and the reads of random_device may throw, so both stand inside the try.
    // The handler replaces the whole array, so words already drawn do not matter.
    std::random_device device;
    for (auto& word : words) word = device();
  } catch (const std::exception&) {
    // No entropy source: the clock, the thread and a counter still keep ids apart.
    static std::atomic<uint64_t> counter{0};
    uint64_t now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    uint64_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    uint64_t count = ++counter;
    words = {static_cast<uint32_t>(now),        static_cast<uint32_t>(now >> 32),
             static_cast<uint32_t>(thread),     static_cast<uint32_t>(thread >> 32),
             static_cast<uint32_t>(count),      static_cast<uint32_t>(count >> 32),
             static_cast<uint32_t>(::getpid()), 0x5e551dU};
  }
  std::seed_seq seed(words.begin(), words.end());
  return std::mt19937_64(seed);
}

// Makes the empty marker file where nothing stands; false when it cannot. A link, dangling
// or not, a FIFO or anything else planted at the name stays as it is: the install record is
// then written again at the next start.
bool MakeMarker(const std::string& path) {
  platform::CreateDirectories(platform::DirName(path));
  platform::ReplaceOptions options;
  options.mode = 0644;
  options.keep_existing = true;
  return platform::ReplaceFile(path, "", options);
}

// The usage-log library logs through glog, which wants its program to start it first. Its
// lines go to the standard error stream and to no file of glog's own: the library then
// points the record files at its store.
void StartGlog() {
  static const char kProgram[] = "Gantrel";  // glog keeps the pointer
  // glog ends the program when it is initialised twice. Where it already runs, its log
  // destinations are left alone too.
  if (google::IsGoogleLoggingInitialized()) return;
  for (google::LogSeverity severity :
       {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL})
    google::SetLogDestination(severity, "");
  google::InitGoogleLogging(kProgram);
}

// A configuration is a few lines; more than this is no configuration.
constexpr size_t kMaxConfigBytes = 64 * 1024;

}  // namespace

const char kAppDataMark[] = "%AppData%";

// The descriptor belongs to this object; a path taken from path() must not be opened after its
// end.
SettingsInMemory::~SettingsInMemory() {
  if (fd_ >= 0) ::close(fd_);
}

// Holding a new text drops the former one, and paths handed out for that one with it. On failure
// the object is empty again and errno tells the cause.
bool SettingsInMemory::Hold(const std::string& text) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::memfd_create("eventwell.cfg", MFD_CLOEXEC);
  if (fd_ >= 0 && platform::WriteAll(fd_, text)) return true;
  // close() may change errno, so the cause is saved before it and put back after it.
  const int error = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  errno = error;
  return false;
}

std::string SettingsInMemory::path() const {
  // Opening this path makes a new file description that starts at offset 0, so a reader gets the
  // whole text although writing has moved the offset of fd_ to the end. "self" ties the path to
  // this process.
  return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_);
}

// Returns the path the library is to read: the shipped file when it is unreadable, too large or
// has no mark; otherwise the expanded copy under `app_data`; and when that copy cannot be written,
// the text in `memory`. Only failures to write the copy set `error`, and the shipped path is then
// the last resort.
std::string UserUsageConfig(const std::string& shipped_path, const std::string& app_data,
                            std::string* error, SettingsInMemory* memory) {
  std::string text;
  if (!platform::ReadRegularFile(shipped_path, kMaxConfigBytes, &text)) return shipped_path;
  const std::string mark = kAppDataMark;
  if (text.find(mark) == std::string::npos) return shipped_path;
  // The search resumes after the inserted folder, so a folder that itself contains the mark cannot
  // cause an endless loop. With "dir=%AppData%/log" and "/home/u" the mark at 4 is replaced and
  // the search goes on at 11.
  for (size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + app_data.size()))
    text.replace(at, mark.size(), app_data);
  const std::string folder = platform::JoinPath(app_data, "vantrel");
  const std::string copy = platform::JoinPath(folder, "eventwell.cfg");
  if (!platform::CreateDirectories(folder) || !platform::ReplaceFile(copy, text)) {
    // The text of errno is taken at once, because Hold makes system calls that may overwrite it.
    const std::string why = std::strerror(errno);
    if (memory && memory->Hold(text)) {
      if (error)
        *error = "cannot write " + copy + " (" + why + "); the settings are kept in memory";
      return memory->path();
    }
    if (error) *error = "cannot write " + copy + " (" + why + ") nor keep it in memory";
    return shipped_path;
  }
  // The copy is written anew at each call, so changes to the shipped file reach the user's copy.
  return copy;
}

UsageDeps DefaultUsageDeps() {
  UsageDeps deps;
  deps.initialize = [](const std::string& path) {
    StartGlog();
    eventwell_initialize(path.c_str());
  };
  deps.write = [](const std::string& event, UsageFieldMap fields) {
    eventwell_writelogwithmap(event.c_str(), std::move(fields));
  };
  deps.destroy = [] { eventwell_destroy(); };
  deps.log = [](int level, const std::string& text) {
    static const char* const kNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
    // The range check stands before the array access; a level outside 0 to 3 is shown as DEBUG.
    std::cerr << (level >= 0 && level <= 3 ? kNames[level] : "DEBUG") << ": " << text << std::endl;
  };
  deps.machine = LinuxMachineSources();
  // The marker lies in the user's own data folder, so the install record is counted per user, not
  // per PC.
  deps.first_run_flag = platform::JoinPath(
      platform::JoinPath(platform::GetKnownFolder(platform::KnownFolder::kAppData), "vantrel"),
      "frflag");
  return deps;
}

std::string MakeSessionId() {
  std::mt19937_64 engine = SeededEngine();
  // Both bounds are inclusive. The array has 63 bytes with its NUL, so the last valid index is 61,
  // which is sizeof - 2.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kSessionAlphabet) - 2);
  std::string id;
  id.reserve(kSessionIdLength);
  for (size_t i = 0; i < kSessionIdLength; ++i) id.push_back(kSessionAlphabet[pick(engine)]);
  return id;
}

TrayUsageReports::TrayUsageReports(UsageDeps deps) : deps_(std::move(deps)) {}

void TrayUsageReports::SetApplicationName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  application_name_ = name;
}

void TrayUsageReports::SetInstalledVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  installed_version_ = version;
}

std::string TrayUsageReports::ClientId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_id_;
}

// `memory` must outlive the call to deps_.initialize: its descriptor closes when this method
// returns, and a path under /proc/self/fd ends with it.
void TrayUsageReports::Initialize(const std::string& config_path) {
  std::string error;
  SettingsInMemory memory;  // read once, by the initialisation below
  const std::string path = UserUsageConfig(
      config_path, platform::GetKnownFolder(platform::KnownFolder::kAppData), &error, &memory);
  if (!error.empty()) Log(kLogWarning, "usage configuration: " + error);
  if (deps_.initialize) deps_.initialize(platform::Utf8ToAnsi(path));
}

void TrayUsageReports::Destroy() {
  if (deps_.destroy) deps_.destroy();
}

void TrayUsageReports::Log(int level, const std::string& text) const {
  if (deps_.log) deps_.log(level, text);
}

// The fields are completed under the lock, but the write happens after its release, so a slow
// library does not hold up the setters or ClientId(). The map is taken by value and moved on,
// which leaves the caller's copy untouched.
void TrayUsageReports::WriteUsageRecord(const std::string& event, UsageFieldMap fields) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // What the caller already put in the map stays (a forwarded request's own "app").
    fields.emplace("product", application_name_);
    fields.emplace("app", application_name_);
    fields.emplace("pz_version", installed_version_);
  }
  if (deps_.write) deps_.write(event, std::move(fields));
}

void TrayUsageReports::ReportTrigger(const std::string& module, const std::string& tag) {
  UsageFieldMap fields;
  fields.emplace("session_id", MakeSessionId());
  // ClientId() takes the mutex itself, so it has to be called while this thread does not hold it;
  // std::mutex is not recursive.
  fields.emplace("client_id", ClientId());
  fields.emplace("module", module);
  fields.emplace("pz_app", PzApp(tag));
  WriteUsageRecord("trigger", std::move(fields));
}

// An "enter" and its "quit" belong together through `session_id` alone, so the closing call must
// pass the id that the opening one used. Module and tag should match as well, which the open and
// close methods below see to.
void TrayUsageReports::ReportEnterQuit(const std::string& module, const std::string& user_id,
                                       const std::string& session_id, const std::string& tag,
                                       bool enter) {
  UsageFieldMap fields;
  fields.emplace("session_id", session_id);
  fields.emplace("client_id", ClientId());
  fields.emplace("user_id", user_id);
  fields.emplace("module", module);
  fields.emplace("pz_app", PzApp(tag));
  Log(kLogDebug, "send monitor data when app run..");
  WriteUsageRecord(enter ? "enter" : "quit", std::move(fields));
}

// The caller must keep the returned id, since it is not stored here and CloseBookSession needs it.
std::string TrayUsageReports::OpenBookSession() {
  std::string session_id = MakeSessionId();
  ReportEnterQuit(kBookModule, "", session_id, kBookTag, true);
  return session_id;
}

void TrayUsageReports::CloseBookSession(const std::string& eb_session_id) {
  ReportEnterQuit(kBookModule, "", eb_session_id, kBookTag, false);
}

// Differs from the run session in carrying the user's id; the module and tag are the same, so the
// session id tells the two apart.
std::string TrayUsageReports::OpenLoginSession(const std::string& user_id) {
  std::string session_id = MakeSessionId();
  ReportEnterQuit(kTrayModule, user_id, session_id, kTrayTag, true);
  return session_id;
}

void TrayUsageReports::CloseLoginSession(const std::string& user_id,
                                         const std::string& main_session_id) {
  ReportEnterQuit(kTrayModule, user_id, main_session_id, kTrayTag, false);
}

// Counterpart of the "enter" written at the end of RunFirstRun, with the same module, tag and
// empty user; the id is the one published there.
void TrayUsageReports::CloseRunSession(const std::string& app_session_id) {
  ReportEnterQuit(kTrayModule, "", app_session_id, kTrayTag, false);
}

std::string TrayUsageReports::FirstRunMonitorThread(
    const std::function<void(const std::string&)>& publish_app_session, const RecordGate& gate) {
  std::string app_session_id;
  // This is a thread's body: nothing may escape it.
  try {
    // The id goes out through a pointer, so one set before an exception is still returned. An
    // empty result means that the run session was not opened.
    RunFirstRun(publish_app_session, gate, &app_session_id);
  } catch (const std::exception& error) {
    Log(kLogError, std::string("FirstRunMonitorThread: ") + error.what());
  } catch (...) {
    Log(kLogError, "FirstRunMonitorThread: unknown error");
  }
  return app_session_id;
}

void TrayUsageReports::RunFirstRun(
    const std::function<void(const std::string&)>& publish_app_session, const RecordGate& gate,
    std::string* app_session_id) {
  // Without a gate the writes run at once and count as done. With one, its answer decides whether
  // RunFirstRun goes on after the install record.
  const auto through_gate = [&gate](const std::function<void()>& writes) {
    if (gate) return gate(writes);
    writes();
    return true;
  };
  const MachineSources& machine = deps_.machine;
  std::string client_id = LoadOrCreateClientId(machine);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the first record, because ReportTrigger and ReportEnterQuit read the id through
    // ClientId().
    client_id_ = client_id;
  }
  Log(kLogInfo, "clientid is " + client_id);

  // An empty flag path switches the install record off altogether; otherwise the missing marker is
  // what identifies a first run.
  if (!deps_.first_run_flag.empty() && !platform::FileExists(deps_.first_run_flag)) {
    std::string cpu, ram, disk;
    if (machine.processor_name) machine.processor_name(&cpu);
    if (machine.total_memory) machine.total_memory(&ram);
    if (machine.disk_size) machine.disk_size(&disk);
    // The values are gathered before the gate is entered, so slow hardware queries do not run
    // inside it. The writing step moves this map away and can therefore fill just one record.
    UsageFieldMap fields;
    fields.emplace("session_id", MakeSessionId());
    fields.emplace("client_id", client_id);
    fields.emplace("pz_app", "05");
    fields.emplace("module", kInstallModule);
    fields.emplace("cpu", cpu);
    fields.emplace("ram", ram);
    fields.emplace("disk", disk);
    fields.emplace("os", machine.os_version ? machine.os_version() : std::string());
    fields.emplace("resolution", machine.resolution ? machine.resolution() : std::string());
    // Without the marker the install record would repeat at every start; it is still
    // written once now when the marker cannot be made. Kept from a run that is ending, the
    // marker waits for the next start with its record.
    const bool written = through_gate([&] {
      MakeMarker(deps_.first_run_flag);
      Log(kLogDebug, "send monitor data when first run..");
      WriteUsageRecord("install", std::move(fields));
    });
    // A refused install record also ends the run session's start: no trigger, no published id and
    // no "enter" follow.
    if (!written) return;
  }

  // The order is trigger, publish, enter: the id is handed out before the "enter" record, so
  // whoever has to close the session can know it by then. The added letter makes it 36 characters,
  // against 35 for the other session ids.
  through_gate([&] {
    ReportTrigger(kTrayModule, kTrayTag);
    *app_session_id = MakeSessionId() + "a";
    if (publish_app_session) publish_app_session(*app_session_id);
    ReportEnterQuit(kTrayModule, "", *app_session_id, kTrayTag, true);
  });
}

// Parses the request, checks its kind, collects the fields and only then writes, so a request that
// fails on the way leaves no partial record. An action "click" with the argument x = 1 becomes the
// event "click" with x, the client id and the fields WriteUsageRecord adds.
MonitorResult TrayUsageReports::ForwardMonitorRequest(const std::string& text) {
  pt::ptree message;
  try {
    std::istringstream in(text);
    pt::read_json(in, message);
  } catch (const pt::json_parser_error& error) {
    Log(kLogError, error.what());
    return MonitorResult::kNotJson;
  }

  UsageFieldMap fields;
  std::string event;
  try {
    // get() throws when the member is missing, so a message without "type" ends as kMissingMember
    // and one with another type as kNotMonitor. "action" is looked up only when the type fits.
    if (message.get<std::string>("type") != "logic" ||
        message.get<std::string>("action") != "monitor") {
      return MonitorResult::kNotMonitor;
    }
    const pt::ptree& data = message.get_child("data");
    // The optional lookup gives a missing action its own result; a missing "data" or "arguments"
    // throws and ends in the handler below.
    auto action = data.get_child_optional("action");
    if (!action) return MonitorResult::kNoAction;
    event = action->data();
    const pt::ptree& arguments = data.get_child("arguments");
    // Entered before the arguments, so a request's own "client_id" does not replace this PC's.
    // "app", "product" and "pz_version" are added later, and there the request's values win.
    fields.emplace("client_id", ClientId());
    for (const auto& member : arguments) {
      // Array elements have no name and make no field.
      if (member.first.empty()) continue;
      fields.emplace(member.first, member.second.data());  // an object reads as empty
    }
  } catch (const pt::ptree_error& error) {
    Log(kLogError, std::string("ParseSrvMsg: ") + error.what());
    return MonitorResult::kMissingMember;
  }

  Log(kLogDebug, "send monitor data from client..." + text);
  WriteUsageRecord(event, std::move(fields));
  return MonitorResult::kWritten;
}

}  // namespace gantrel::usage
