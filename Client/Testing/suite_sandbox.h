#pragma once
// A private copy of the suite layout (build/suite) in a temporary folder, with its own hub
// port, runtime folder, registry and AppData, so the real programs run from it side by side
// with other tests' copies; the hub and the tray start from it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "suite_dir.h"
#include "temp_dir.h"
#include "wait_for.h"  // EndBoundMs

namespace pzmc_test {
class HubProcess;  // hub_testkit.h
}

namespace vtest {

// The stand-in for outside programs (Client/Platform/fakeprog): it records how it was started.
std::string FakeprogPath();
// Copies the suite's shared libraries (its root's *.so) into `to`, where the programs copied
// below it find them ($ORIGIN/..).
void CopySuiteLibraries(const std::string& to);

// Lays out `to` as a copy of the built suite that costs next to nothing: the files named by
// `relatives` (paths in the suite), or every file when it is empty, linked to the built ones;
// those named in `copied` stand in the copy instead, for programs and libraries that find
// their folder through their own resolved path. Returns what went wrong, empty when nothing.
std::string LinkSuite(const std::string& to, const std::vector<std::string>& relatives,
                      const std::vector<std::string>& copied);

// <temp>/suite with the suite's libraries, the tray and the platform's chooser copied in;
// the rest is copied on demand. Every process it started stops when it goes.
class SuiteSandbox {
 public:
  SuiteSandbox();
  ~SuiteSandbox();
  SuiteSandbox(const SuiteSandbox&) = delete;
  SuiteSandbox& operator=(const SuiteSandbox&) = delete;

  const std::string& suite() const { return suite_; }
  std::string AppDataVantrel() const;  // <appdata>/vantrel
  std::string RecordPath() const { return record_; }
  uint16_t port() const { return port_; }
  // The environment its programs run with: hub port, runtime folder, AppData, registry,
  // fakeprog's record and message boxes answered.
  std::map<std::string, std::string> Env() const;

  // Copies the real program `name` from the build's suite folder into `folder` of the copy.
  void CopyProgram(const std::string& name, const std::string& folder = ".");
  // Copies fakeprog into the copy under `relative` (e.g. "tools/Pagegrab").
  void InstallFake(const std::string& relative);

  // The hub of this sandbox (a HubProcess) on its port, run from `relative` (copied there
  // when missing); false when it does not listen in time.
  bool StartHub(const std::string& relative = "tools/PZmcServer");
  void StopHub();
  // The tray with `args`; `env` adds to Env(). Its standard error goes to `stderr_path`
  // when one is given.
  platform::ProcessHandle StartTray(const std::vector<std::string>& args = {},
                                    const std::map<std::string, std::string>& env = {},
                                    const std::string& stderr_path = "");
  // Starts any program of the copy, stopped when the sandbox goes.
  platform::ProcessHandle Start(const std::string& relative, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {},
                                const std::string& stderr_path = "");
  // Exit code, or -100 when it did not end in time.
  int WaitExit(const platform::ProcessHandle& handle, uint32_t timeout_ms = 20000);
  std::string TrayLog() const;

 private:
  TempDir temp_;
  std::string suite_, record_, appdata_, runtime_, registry_;
  uint16_t port_ = 0;
  std::unique_ptr<pzmc_test::HubProcess> hub_;
  std::vector<platform::ProcessHandle> started_;
};

}  // namespace vtest
