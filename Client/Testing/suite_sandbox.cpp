/*
 * Builds a throwaway suite folder for a test and runs the real programs from it. The constructor
 * makes the folders, copies in libraries and programs and picks a port. The hub and the other
 * programs are then started with an environment built from those same paths and that port.
 * StartHub may move the sandbox to another port, so it belongs before the programs that must reach
 * the hub. LinkSuite stands apart from the class and lays out a suite mostly from links.
 */
#include "suite_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "files.h"
#include "free_port.h"
#include "hub_testkit.h"
#include "platform/paths.h"
#include "wait_for.h"

namespace fs = std::filesystem;

namespace vtest {

std::string FakeprogPath() { return VANTREL_TESTKIT_FAKEPROG; }

void CopySuiteLibraries(const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto& entry : fs::directory_iterator(SuiteDir(), ec)) {
    const std::string name = entry.path().filename().string();
    // Searching for ".so" anywhere in the name also takes versioned libraries, such as libx.so.1.
    if (entry.is_regular_file() && name.find(".so") != std::string::npos)
      fs::copy_file(entry.path(), to + "/" + name, fs::copy_options::overwrite_existing, ec);
  }
}

std::string LinkSuite(const std::string& to, const std::vector<std::string>& relatives,
                      const std::vector<std::string>& copied) {
  const fs::path suite = SuiteDir();
  std::vector<fs::path> files;
  std::error_code ec;
  if (relatives.empty()) {
    // Folders are made anew, empty ones too: programs write beside themselves.
    for (fs::recursive_directory_iterator it(suite, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory())
        fs::create_directories(fs::path(to) / it->path().lexically_relative(suite), ec);
      else
        files.push_back(it->path().lexically_relative(suite));
    }
  } else {
    // Only these files are laid out: a name given in `copied` but not in `relatives` is left out.
    files.assign(relatives.begin(), relatives.end());
  }
  if (ec) return suite.string() + ": " + ec.message();
  for (const fs::path& relative : files) {
    const fs::path target = fs::path(to) / relative;
    fs::create_directories(target.parent_path(), ec);
    // Compared as plain text, so an entry must be spelled like the relative path: "tools/x"
    // matches, "./tools/x" does not.
    if (std::find(copied.begin(), copied.end(), relative.string()) != copied.end())
      fs::copy_file(suite / relative, target, ec);
    else if (!ec)
      fs::create_symlink(suite / relative, target, ec);
    // Stops at the first failure and leaves what was already laid out. A file already at the
    // target is such a failure, since neither call overwrites.
    if (ec) return target.string() + ": " + ec.message();
  }
  return {};
}

SuiteSandbox::SuiteSandbox() {
  suite_ = temp_.path() + "/suite";
  record_ = temp_.path() + "/records";
  appdata_ = temp_.path() + "/appdata";
  runtime_ = temp_.path() + "/run";
  registry_ = temp_.path() + "/registry";
  // Made before any copying, because copy_file does not create missing folders.
  for (const char* sub : {"tools", "upgrade", "dll", "skin", "logs", "main", "plugins/62"})
    fs::create_directories(suite_ + "/" + sub);
  fs::create_directories(appdata_ + "/vantrel");
  fs::create_directories(runtime_);
  // XDG_RUNTIME_DIR is expected to be open to its owner alone.
  fs::permissions(runtime_, fs::perms::owner_all);
  CopySuiteLibraries(suite_);
  CopyProgram("Gantrel");
  // The platform beside the tray finds the chooser of its file dialogs here.
  CopyProgram("vantrel-chooser", "tools");
  port_ = PickFreePortPair();
}

// The processes end here, before the members go: temp_ is declared first, so its folder is removed
// last.
SuiteSandbox::~SuiteSandbox() {
  for (const auto& handle : started_) {
    if (platform::IsProcessAlive(handle.pid)) platform::TerminateProcess(handle.pid, 2000);
  }
  StopHub();
  // Outside programs that the tray started (fakeprog copies, stand-ins) end with it.
  for (const auto& entry : platform::ListProcesses()) {
    // A prefix test; the closing slash keeps a sibling such as <temp>/suite2 from matching.
    if (entry.image_path.rfind(suite_ + "/", 0) == 0) platform::TerminateProcess(entry.pid, 2000);
  }
}

std::string SuiteSandbox::AppDataVantrel() const { return appdata_ + "/vantrel"; }

// Built anew on each call, so a port changed by StartHub reaches only programs started afterwards.
std::map<std::string, std::string> SuiteSandbox::Env() const {
  return {{"PZMC_PORT", std::to_string(port_)}, {"XDG_RUNTIME_DIR", runtime_},
          {"VANTREL_APPDATA", appdata_},        {"VANTREL_REGISTRY", registry_},
          {"FAKEPROG_RECORD", record_},         {"VANTREL_MSGBOX_ANSWER", "ok"}};
}

void SuiteSandbox::CopyProgram(const std::string& name, const std::string& folder) {
  // With "." the name sits in the root; "tools" gives tools/<name> on both sides. A failed copy
  // throws.
  fs::copy_file(SuiteDir() + "/" + (folder == "." ? "" : folder + "/") + name,
                suite_ + "/" + (folder == "." ? "" : folder + "/") + name,
                fs::copy_options::overwrite_existing);
}

void SuiteSandbox::InstallFake(const std::string& relative) {
  fs::copy_file(FakeprogPath(), suite_ + "/" + relative, fs::copy_options::overwrite_existing);
}

bool SuiteSandbox::StartHub(const std::string& relative) {
  StopHub();
  hub_ = std::make_unique<pzmc_test::HubProcess>(suite_, relative, Env());
  // The hub's own log says whether it got both ports; "listening" alone could be another
  // test's hub that picked the same free port a moment earlier. The sandbox's port comes
  // first (its programs may know it already), then free pairs.
  std::error_code ec;
  // An old log's "Failed to listen" would otherwise count against this start.
  fs::remove(hub_->LogPath(), ec);
  std::string error;
  bool started =
      hub_->StartOn(port_, &error) && hub_->LogText().find("Failed to listen") == std::string::npos;
  if (!started) {
    hub_->Stop();
    fs::remove(hub_->LogPath(), ec);
    started = hub_->Start(&error);
  }
  if (!started) return false;
  // The second attempt may have settled on another pair, so Env() and port() must follow the hub.
  port_ = hub_->port();
  return true;
}

void SuiteSandbox::StopHub() {
  if (hub_) hub_->Stop();
}

platform::ProcessHandle SuiteSandbox::Start(const std::string& relative,
                                            const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& env,
                                            const std::string& stderr_path) {
  platform::StartOptions options;
  options.current_dir = temp_.path();
  options.env = Env();
  // Assignment replaces: an empty VANTREL_MSGBOX_ANSWER passed here overrides the "ok" from Env().
  for (const auto& entry : env) options.env[entry.first] = entry.second;
  platform::ProcessHandle handle;
  std::string error;
  // The child inherits descriptor 2: pointed at the file while it starts.
  int saved = -1;
  if (!stderr_path.empty()) {
    // O_CLOEXEC covers only this descriptor; the duplicate made on 2 does not carry the flag, so
    // the child keeps it.
    int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << stderr_path;
    std::fflush(stderr);
    saved = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  const bool started =
      platform::CreateProcess(suite_ + "/" + relative, args, options, &handle, &error);
  // Put back right after the start, so the test's own later error output stays out of the file.
  if (saved >= 0) {
    ::dup2(saved, 2);
    ::close(saved);
  }
  EXPECT_TRUE(started) << error;
  started_.push_back(handle);
  return handle;
}

platform::ProcessHandle SuiteSandbox::StartTray(const std::vector<std::string>& args,
                                                const std::map<std::string, std::string>& env,
                                                const std::string& stderr_path) {
  return Start("Gantrel", args, env, stderr_path);
}

int SuiteSandbox::WaitExit(const platform::ProcessHandle& handle, uint32_t timeout_ms) {
  int code = 0;
  // -100 lies outside the 0 to 255 of a normal exit, so a timeout cannot pass for one.
  if (platform::WaitForProcess(handle, timeout_ms, &code) != platform::WAIT_OBJECT_0) return -100;
  return code;
}

std::string SuiteSandbox::TrayLog() const { return ReadFile(AppDataVantrel() + "/PZTray.log"); }

}  // namespace vtest
