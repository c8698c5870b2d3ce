#pragma once
// The one way a test starts a hub: a real PZmcServer in a private copy of the suite layout
// (its own, or a SuiteSandbox's), and a WebSocket client that works at frame level on a plain
// socket.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "free_port.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace pzmc_test {

// The shared test kit's: a temporary folder, and a port P with P and P + 101 free.
using vtest::PickFreePortPair;
using vtest::TempDir;

// Resident memory of a process, in kB; -1 when it cannot be read.
long RssKb(int pid);

// Listens on 127.0.0.1:port until destroyed (to take a port away from the hub).
class PortBlocker {
 public:
  explicit PortBlocker(uint16_t port);
  ~PortBlocker();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The hub program copied into <temp>/suite/tools with the suite's libraries beside it, run
// with its own PZMC_PORT and runtime folder (so its single-instance lock is private too).
class HubProcess {
 public:
  HubProcess();
  // The hub at `relative` in the suite copy `suite_dir` (copied from the built suite when
  // missing), run there with `env`; PZMC_PORT is the hub's own port. A SuiteSandbox's hub.
  HubProcess(const std::string& suite_dir, const std::string& relative,
             std::map<std::string, std::string> env);
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  // Starts on a free port and waits until it listens; false (with a message) otherwise.
  bool Start(std::string* error);
  // Starts on `port` and waits until it reports its start in its log (or, without
  // `expect_log`, until the port accepts connections, the log's name left unread); false when
  // it ended.
  bool StartOn(uint16_t port, std::string* error, bool expect_log = true);
  // Exit code when the hub has ended within `timeout_ms`, else nothing changes and -100.
  int WaitExit(uint32_t timeout_ms);
  const std::string& suite_dir() const { return suite_dir_; }
  // Starts another instance with the same settings; returns its exit code (or -100 when it
  // did not end within the time-out).
  int RunSecondInstance();
  void Stop();

  // The standard output and error the next start gives the hub (a pipe, say); by default a
  // file in the temporary folder. The descriptor stays the caller's.
  void UseConsole(int fd) { console_fd_ = fd; }

  uint16_t port() const { return port_; }
  int pid() const { return process_.pid; }
  std::string url() const;
  const std::string& runtime_dir() const { return runtime_dir_; }
  std::string LogPath() const;
  std::string LogText() const;
  // What the hub wrote to the default console file (a sanitizer's report, say).
  std::string ConsoleText() const;
  // Waits (up to 10 s) until the log holds `text` after `from` (a position in LogText()).
  bool WaitForLog(const std::string& text, size_t from = 0) const;
  bool Running() const;

 private:
  platform::StartOptions Options() const;
  bool Launch(platform::ProcessHandle* handle);

  TempDir temp_;
  std::string suite_dir_;
  std::string runtime_dir_;
  std::string program_;
  std::string current_dir_;
  std::map<std::string, std::string> env_;
  uint16_t port_ = 0;
  int console_fd_ = -1;
  platform::ProcessHandle process_;
};

// Holds one thread of another process still (ptrace), found by its name, until destroyed:
// the other threads of that process go on. Lets a test make work wait in a real program.
class ThreadFreeze {
 public:
  ThreadFreeze(int pid, const std::string& thread_name);
  ~ThreadFreeze();
  ThreadFreeze(const ThreadFreeze&) = delete;
  ThreadFreeze& operator=(const ThreadFreeze&) = delete;
  bool ok() const { return tid_ > 0; }
  const std::string& error() const { return error_; }

 private:
  int tid_ = -1;
  std::string error_;
};

struct Frame {
  enum Status { kFrame, kTimeout, kEof };
  Status status = kTimeout;
  int first_byte = 0;  // FIN bit and opcode as sent
  std::string payload;
  int opcode() const { return first_byte & 0x0F; }
  bool fin() const { return (first_byte & 0x80) != 0; }
};

// A WebSocket client on a plain socket: it sends exactly the frames a test builds.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // TCP connect only. `receive_buffer` > 0 sets SO_RCVBUF before connecting.
  bool Connect(uint16_t port, int receive_buffer = 0);
  // The upgrade request with `extra_headers` (each ending in "\r\n"); returns the status
  // code of the answer (101 on success), -1 when none came. Keeps the whole answer.
  int Handshake(const std::string& path = "/", const std::string& extra_headers = "");
  bool Open(uint16_t port, int receive_buffer = 0) {
    return Connect(port, receive_buffer) && Handshake() == 101;
  }
  const std::string& handshake_answer() const { return answer_; }
  // Reads an HTTP answer head; its status code, or -1 when none came.
  int ReadAnswer();

  static std::string EncodeFrame(int first_byte, const std::string& payload);
  bool SendFrame(int first_byte, const std::string& payload) {
    return SendRaw(EncodeFrame(first_byte, payload));
  }
  bool SendText(const std::string& text) { return SendFrame(0x81, text); }
  bool SendRaw(const std::string& bytes);
  // Writes raw bytes without waiting for the send to complete fully (for flood tests).
  bool SendRawNoWait(const std::string& bytes, size_t* written);

  Frame ReadFrame(int timeout_ms = 5000);
  // The payload of the next frame, or "<timeout>" / "<eof>" / "<opcode N>" when it is no text.
  std::string Next(int timeout_ms = 5000);
  // True when the peer closes the TCP connection within the time (frames before it are read
  // and dropped; their count is stored in *frames when given).
  bool WaitEof(int timeout_ms = 5000, int* frames = nullptr);

  // Asks the hub for "list" and checks that the answer is the next thing that arrives: since
  // the hub handles everything in order, anything sent to this client before comes first.
  // Returns "" when in step, else what came instead.
  std::string Sync();

  void CloseSocket();
  int fd() const { return fd_; }
  // "127.0.0.1:<local port>", the address the hub's log names this client by.
  std::string LogName() const;

 private:
  bool Fill(int timeout_ms);
  int fd_ = -1;
  std::string in_;
  std::string answer_;
};

// Protocol texts as the hub writes them.
std::string Msg(const std::string& type, const std::string& action, const std::string& from,
                const std::string& to, const std::string& data_json = "");
std::string Reply(const std::string& message, int code);
std::string ListText(const std::vector<std::string>& names);
std::string OnlineText(const std::vector<std::pair<std::string, int>>& names);
std::string Register(const std::string& name, int pid);

// `peers` clients register one after another, each waiting up to `answer_wait_ms` for its
// answer, while one thread reads them all; it ends when every peer has read the final "list"
// or `settle_wait_ms` passed. Shared by the test (its outcome) and the bench (its time).
struct SettleOutcome {
  bool opened = false;
  int answered = 0;  // registrations answered within their wait
  int first_unanswered = -1;
  int settled = 0;      // peers that read the final "list"
  bool broken = false;  // a peer lost its connection
  long long ms = 0;     // from the first registration to the end
};
SettleOutcome SettleRegistrations(uint16_t port, int peers, int answer_wait_ms, int settle_wait_ms);

}  // namespace pzmc_test
