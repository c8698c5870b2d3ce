/*
 * Gives a test its own throwaway copy of the suite, runs programs in it and talks to its hub as a
 * peer. A Sandbox lays out the folders and picks a port when it is made, but StartHub may move to
 * another port, so a Peer is to be built from the port read after the hub is up. Programs started
 * through the sandbox get an environment made from its paths and current port, and their handles
 * are kept for the destructor to end. A Peer collects incoming texts under a mutex, and waiting
 * for a text means polling that collection with WaitFor.
 */
#include "tray_testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace tray_test {

namespace {

// The environment variable wins over the path compiled in.
std::string SuiteDir() {
  const char* dir = std::getenv("VANTREL_SUITE_DIR");
  return dir ? dir : TRAY_SUITE_DIR;
}

// Tries a bind on the loopback address and lets go at once. The answer holds only for that moment,
// as nothing keeps the port reserved.
bool PortFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool WaitFor(const std::function<bool()>& done, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    // One last look after the deadline, so a condition that came true just before it still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A file that is missing gives an empty string, which lets callers poll a log that has not been
// created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Exists(const std::string& path) { return fs::exists(path); }

TempDir::TempDir() {
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("gantrel-test-" + std::to_string(random()));
    std::error_code ec;
    // False when the name is already taken, so the loop draws another number and no two tests
    // share a folder.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, as a destructor must not.
  fs::remove_all(path_, ec);
}

// Finds a port whose partner 101 above it is free too, and returns 0 after 200 failed tries. Both
// are free again on return, so another process can still take one; StartHub copes by picking a new
// pair.
uint16_t PickFreePortPair() {
  for (int tries = 0; tries < 200; ++tries) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the choice back.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    uint16_t port = ntohs(address.sin_port);
    // The upper bound keeps the partner a valid port: 64999 + 101 is 65100, below 65536.
    if (port > 1024 && port < 65000 && PortFree(port) && PortFree(port + 101)) return port;
  }
  return 0;
}

Sandbox::Sandbox() {
  suite_ = temp_.path() + "/suite";
  record_ = temp_.path() + "/records";
  appdata_ = temp_.path() + "/appdata";
  runtime_ = temp_.path() + "/run";
  registry_ = temp_.path() + "/registry";
  for (const char* sub : {"tools", "upgrade", "dll", "skin", "logs", "main", "plugins/62"})
    fs::create_directories(suite_ + "/" + sub);
  fs::create_directories(appdata_ + "/vantrel");
  fs::create_directories(runtime_);
  // XDG_RUNTIME_DIR is meant to be open to its owner only.
  fs::permissions(runtime_, fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(SuiteDir())) {
    if (entry.path().extension() == ".so")
      fs::copy_file(entry.path(), suite_ + "/" + entry.path().filename().string());
  }
  CopyProgram("Gantrel");
  // The platform beside the tray finds the chooser of its file dialogs here.
  CopyProgram("vantrel-chooser", "tools");
  port_ = PickFreePortPair();
}

// Started programs go first, then the hub, then whatever else still runs from the suite folder.
Sandbox::~Sandbox() {
  for (const auto& handle : started_) {
    if (platform::IsProcessAlive(handle.pid)) platform::TerminateProcess(handle.pid, 2000);
  }
  StopHub();
  // Outside programs that the tray started (fakeprog copies, stand-ins) end with it.
  for (const auto& entry : platform::ListProcesses()) {
    // The slash after the folder keeps a sibling whose name merely begins the same from matching.
    if (entry.image_path.rfind(suite_ + "/", 0) == 0) platform::TerminateProcess(entry.pid, 2000);
  }
}

std::string Sandbox::AppDataVantrel() const { return appdata_ + "/vantrel"; }

// Built anew on each call, so it carries the port of the moment. Programs started before StartHub
// changed the port keep the old one.
std::map<std::string, std::string> Sandbox::Env() const {
  return {{"PZMC_PORT", std::to_string(port_)}, {"XDG_RUNTIME_DIR", runtime_},
          {"VANTREL_APPDATA", appdata_},        {"VANTREL_REGISTRY", registry_},
          {"FAKEPROG_RECORD", record_},         {"VANTREL_MSGBOX_ANSWER", "ok"}};
}

// The folder is the same on both sides, and "." means the suite's root: "vantrel-chooser" with
// "tools" is copied from tools/vantrel-chooser to tools/vantrel-chooser. The target folder must
// exist.
void Sandbox::CopyProgram(const std::string& name, const std::string& folder) {
  fs::copy_file(SuiteDir() + "/" + (folder == "." ? "" : folder + "/") + name,
                suite_ + "/" + (folder == "." ? "" : folder + "/") + name,
                fs::copy_options::overwrite_existing);
}

// Puts the fake program under a suite program's name, replacing a copy already there.
void Sandbox::InstallFake(const std::string& relative) {
  fs::copy_file(FAKEPROG_PATH, suite_ + "/" + relative, fs::copy_options::overwrite_existing);
}

bool Sandbox::StartHub(const std::string& relative) {
  if (!Exists(suite_ + "/" + relative))
    fs::copy_file(SuiteDir() + "/tools/PZmcServer", suite_ + "/" + relative);
  // The hub's own log says whether it got both ports; "listening" alone could be another
  // test's hub that picked the same free port a moment earlier.
  const std::string log = platform::DirName(suite_ + "/" + relative) + "/logs/PZmcServer.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    // A log left by the previous attempt would already hold the start line and end the wait too
    // early.
    fs::remove(log, ec);
    platform::StartOptions options;
    options.current_dir = suite_;
    options.env = Env();
    if (!platform::CreateProcess(suite_ + "/" + relative, {}, options, &hub_)) return false;
    // Also ends when the hub dies, so a failed start does not cost the full 15 seconds.
    const bool started = WaitFor(
        [&] {
          return ReadFile(log).find("PZ Message Center Service start.") != std::string::npos ||
                 !platform::IsProcessAlive(hub_.pid);
        },
        15000);
    if (started && platform::IsProcessAlive(hub_.pid) &&
        ReadFile(log).find("Failed to listen") == std::string::npos)
      return true;
    StopHub();
    port_ = PickFreePortPair();
  }
  return false;
}

void Sandbox::StopHub() {
  // Makes a second call do nothing: the handle is reset below, and the destructor calls this again
  // after a test has.
  if (hub_.valid()) {
    platform::TerminateProcess(hub_.pid, 2000);
    platform::WaitForProcess(hub_, 3000);
    hub_ = platform::ProcessHandle();
  }
}

platform::ProcessHandle Sandbox::Start(const std::string& relative,
                                       const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       const std::string& stderr_path) {
  platform::StartOptions options;
  options.current_dir = temp_.path();
  options.env = Env();
  // The caller's entries come last and so override the sandbox's own.
  for (const auto& entry : env) options.env[entry.first] = entry.second;
  platform::ProcessHandle handle;
  std::string error;
  // The child inherits descriptor 2: pointed at the file while it starts.
  int saved = -1;
  if (!stderr_path.empty()) {
    int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << stderr_path;
    std::fflush(stderr);
    saved = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  const bool started =
      platform::CreateProcess(suite_ + "/" + relative, args, options, &handle, &error);
  // Puts the test's own stderr back whether or not the start succeeded; -1 means it was never
  // redirected.
  if (saved >= 0) {
    ::dup2(saved, 2);
    ::close(saved);
  }
  EXPECT_TRUE(started) << error;
  started_.push_back(handle);
  return handle;
}

platform::ProcessHandle Sandbox::StartTray(const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& env,
                                           const std::string& stderr_path) {
  return Start("Gantrel", args, env, stderr_path);
}

// Returns the exit code, or -100 when the wait did not end with the process, so a check for 0
// fails on a timeout as well.
int Sandbox::WaitExit(const platform::ProcessHandle& handle, uint32_t timeout_ms) {
  int code = 0;
  if (platform::WaitForProcess(handle, timeout_ms, &code) != platform::WAIT_OBJECT_0) return -100;
  return code;
}

std::string Sandbox::TrayLog() const { return ReadFile(AppDataVantrel() + "/PZTray.log"); }

Peer::Peer(uint16_t port) : url_("ws://127.0.0.1:" + std::to_string(port)) {
  client_.reset(new PZmcc::PZmcClient(nullptr, nullptr));
  client_->SetHandlers(
      [this](const char* text) {
        // Guards the texts against a test reading them while a handler adds one.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(text ? text : "");
      },
      [this](const char*) {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnected_ = true;
      });
}

// The handlers capture this object, so the client is closed while the members they use still
// exist.
Peer::~Peer() { client_->Close(); }

bool Peer::Open() { return client_->Open(url_.c_str()) == PZMC_OK; }

bool Peer::Register(const std::string& name) {
  if (client_->Register(name.c_str(), static_cast<int>(getpid())) != PZMC_OK) return false;
  // A successful send is not enough: the peer counts as registered once the hub's reply has
  // arrived, within 10 seconds.
  return !WaitForText({"\"action\":\"register\"", "\"return\""}, 10000).empty();
}

int Peer::Send(const std::string& action, const std::string& to, const std::string& data) {
  return client_->Send(action.c_str(), to.c_str(), data.c_str());
}

void Peer::Close() { client_->Close(); }

std::vector<std::string> Peer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Looks for one text that holds all the parts, among everything received since the peer was made,
// so an older match returns at once. Callers that need a newer text must note the count of texts
// first. Returns an empty string on a timeout.
std::string Peer::WaitForText(const std::vector<std::string>& parts, uint32_t timeout_ms) {
  std::string found;
  WaitFor(
      [&] {
        // Received returns a copy, so the search runs without the lock and handlers can go on
        // adding texts.
        for (const std::string& text : Received()) {
          bool all = true;
          for (const std::string& part : parts) all = all && text.find(part) != std::string::npos;
          if (all) {
            found = text;
            return true;
          }
        }
        return false;
      },
      timeout_ms);
  return found;
}

bool Peer::Disconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

}  // namespace tray_test
