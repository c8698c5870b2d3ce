#pragma once
// Test helpers: a private copy of the suite layout with its own port, runtime folder,
// registry and AppData; the real hub and tray run from it; PZmcCli peers talk to them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "platform/process.h"

namespace tray_test {

// Waits (polling) until `done` answers true, at most `timeout_ms`.
bool WaitFor(const std::function<bool()>& done, uint32_t timeout_ms = 15000);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Port P of 127.0.0.1 with P and P + 101 free right now (the hub takes both).
uint16_t PickFreePortPair();

// <temp>/suite with the tray (and, when asked, the hub and the front-end stand-in) copied in.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();  // stops every process it started

  const std::string& suite() const { return suite_; }
  std::string AppDataVantrel() const;  // <appdata>/vantrel
  std::string RecordPath() const { return record_; }
  uint16_t port() const { return port_; }
  std::map<std::string, std::string> Env() const;

  // Copies the real program `name` from the build's suite folder into `folder` of the copy.
  void CopyProgram(const std::string& name, const std::string& folder = ".");
  // Copies fakeprog into the copy under `relative` (e.g. "tools/Pagegrab").
  void InstallFake(const std::string& relative);

  // The hub of this sandbox on its port, run from `relative` (copied there when missing);
  // false when it does not listen in time.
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
  platform::ProcessHandle hub_;
  std::vector<platform::ProcessHandle> started_;
};

// A peer of the hub through PZmcCli that keeps every text it receives.
class Peer {
 public:
  explicit Peer(uint16_t port);
  ~Peer();
  bool Open();
  bool Register(const std::string& name);
  int Send(const std::string& action, const std::string& to, const std::string& data);
  void Close();
  std::vector<std::string> Received();
  // Waits for a received text that holds every one of `parts`; returns it ("" on time-out).
  std::string WaitForText(const std::vector<std::string>& parts, uint32_t timeout_ms = 15000);
  bool Disconnected();

 private:
  std::string url_;
  std::unique_ptr<PZmcc::PZmcClient> client_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  bool disconnected_ = false;
};

}  // namespace tray_test
