#include "hub_testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "files.h"
#include "platform/paths.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace fs = std::filesystem;

namespace pzmc_test {
namespace {

using Clock = std::chrono::steady_clock;

const char kReturnTexts[][48] = {"",
                                 "Unknown type",
                                 "Unknown action",
                                 "Mismatch between from and registered name",
                                 "Name registered",
                                 "Name empty"};

}  // namespace

PortBlocker::PortBlocker(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd_, 4) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0) close(fd_);
}

long RssKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

HubProcess::HubProcess() {
  suite_dir_ = temp_.path() + "/suite";
  runtime_dir_ = temp_.path() + "/run";
  program_ = suite_dir_ + "/tools/PZmcServer";
  current_dir_ = temp_.path();
  fs::create_directories(suite_dir_ + "/tools");
  fs::create_directories(runtime_dir_);
  fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
  std::error_code ec;
  fs::copy_file(vtest::SuiteDir() + "/tools/PZmcServer", program_, ec);
  // The program finds its libraries at the suite root ($ORIGIN/..).
  vtest::CopySuiteLibraries(suite_dir_);
}

HubProcess::HubProcess(const std::string& suite_dir, const std::string& relative,
                       std::map<std::string, std::string> env)
    : suite_dir_(suite_dir),
      program_(suite_dir + "/" + relative),
      current_dir_(suite_dir),
      env_(std::move(env)) {
  const auto runtime = env_.find("XDG_RUNTIME_DIR");
  runtime_dir_ = runtime != env_.end() ? runtime->second : temp_.path() + "/run";
  fs::create_directories(runtime_dir_);
  fs::create_directories(platform::DirName(program_));
  std::error_code ec;
  if (!fs::exists(program_, ec))
    fs::copy_file(vtest::SuiteDir() + "/tools/PZmcServer", program_, ec);
}

HubProcess::~HubProcess() { Stop(); }

platform::StartOptions HubProcess::Options() const {
  platform::StartOptions options;
  options.env = env_;
  options.env["PZMC_PORT"] = std::to_string(port_);
  options.env["XDG_RUNTIME_DIR"] = runtime_dir_;
  options.current_dir = current_dir_;
  return options;
}

bool HubProcess::Launch(platform::ProcessHandle* handle) {
  // The hub also logs to its console; keep that out of the test's output.
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1);
  int saved_err = dup(2);
  int console = console_fd_ >= 0 ? console_fd_
                                 : open((temp_.path() + "/console.txt").c_str(),
                                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  dup2(console, 1);
  dup2(console, 2);
  bool ok = platform::CreateProcess(program_, {}, Options(), handle);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  if (console != console_fd_) close(console);
  return ok;
}

bool HubProcess::Start(std::string* error) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint16_t port = PickFreePortPair();
    if (port == 0) continue;
    if (StartOn(port, error)) {
      if (LogText().find("Failed to listen") == std::string::npos) return true;
      Stop();  // someone took one of the two ports in between
      std::error_code ec;
      fs::remove(LogPath(), ec);
    }
  }
  if (error && error->empty()) *error = "no free port pair";
  return false;
}

bool HubProcess::StartOn(uint16_t port, std::string* error, bool expect_log) {
  port_ = port;
  if (!Launch(&process_)) {
    if (error) *error = "cannot start " + program_;
    return false;
  }
  // Without a log to expect, its name is not read: it may be a FIFO the hub must not meet.
  auto log_text = [&] { return expect_log ? LogText() : ConsoleText(); };
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    std::string log = log_text();
    if (expect_log && log.find("PZ Message Center Service start.") != std::string::npos)
      return true;
    if (!expect_log) {
      RawClient probe;
      if (probe.Connect(port)) return true;
    }
    int code = 0;
    if (platform::WaitForProcess(process_, 20, &code) == platform::WAIT_OBJECT_0) {
      if (error) *error = "the hub ended with " + std::to_string(code) + ":\n" + log;
      process_ = platform::ProcessHandle();
      return false;
    }
  }
  if (error) *error = "the hub did not report its start:\n" + log_text();
  Stop();
  return false;
}

int HubProcess::RunSecondInstance() {
  platform::ProcessHandle second;
  if (!Launch(&second)) return -200;
  int code = 0;
  if (platform::WaitForProcess(second, 10000, &code) != platform::WAIT_OBJECT_0) {
    platform::TerminateProcess(second.pid);
    platform::WaitForProcess(second, 5000);
    return -100;
  }
  return code;
}

int HubProcess::WaitExit(uint32_t timeout_ms) {
  int code = 0;
  if (!process_.valid() ||
      platform::WaitForProcess(process_, timeout_ms, &code) != platform::WAIT_OBJECT_0) {
    return -100;
  }
  process_ = platform::ProcessHandle();
  return code;
}

void HubProcess::Stop() {
  if (!process_.valid()) return;
  platform::TerminateProcess(process_.pid);
  platform::WaitForProcess(process_, 5000);
  process_ = platform::ProcessHandle();
}

bool HubProcess::Running() const {
  return process_.valid() && platform::WaitForProcess(process_, 0) == platform::WAIT_TIMEOUT;
}

std::string HubProcess::url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

std::string HubProcess::LogPath() const {
  return platform::DirName(program_) + "/logs/PZmcServer.log";
}

std::string HubProcess::LogText() const { return vtest::ReadFile(LogPath()); }

std::string HubProcess::ConsoleText() const {
  return vtest::ReadFile(temp_.path() + "/console.txt");
}

bool HubProcess::WaitForLog(const std::string& text, size_t from) const {
  return vtest::WaitFor(
      [&] {
        const std::string log = LogText();
        return log.size() > from && log.find(text, from) != std::string::npos;
      },
      10000);
}

RawClient::~RawClient() { CloseSocket(); }

void RawClient::CloseSocket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ThreadFreeze::ThreadFreeze(int pid, const std::string& thread_name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tasks, ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == thread_name) tid_ = std::atoi(entry.path().filename().c_str());
  }
  if (tid_ <= 0) {
    error_ = "no thread " + thread_name + " in " + tasks;
    return;
  }
  // Held while it sleeps with nothing to do, not in the middle of work it took up a moment
  // ago: asleep, and no wake-up over a few milliseconds.
  const std::string task = tasks + "/" + std::to_string(tid_);
  auto asleep = [&task](std::string* switches) {
    std::ifstream status(task + "/status");
    bool sleeping = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) {
        const size_t at = line.find_first_not_of(" \t", 6);
        sleeping = at != std::string::npos && line[at] == 'S';
      }
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) *switches = line;
    }
    return sleeping;
  };
  vtest::WaitFor(
      [&] {
        std::string before, after;
        if (!asleep(&before)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return asleep(&after) && after == before;
      },
      5000);
  int status = 0;
  if (ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0 ||
      ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0 ||
      waitpid(tid_, &status, __WALL) != tid_) {
    error_ = std::string("ptrace: ") + std::strerror(errno);
    tid_ = -1;
  }
}

ThreadFreeze::~ThreadFreeze() {
  if (tid_ > 0) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
}

std::string RawClient::LogName() const {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return "";
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

bool RawClient::Connect(uint16_t port, int receive_buffer) {
  CloseSocket();
  in_.clear();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    CloseSocket();
    return false;
  }
  return true;
}

int RawClient::Handshake(const std::string& path, const std::string& extra_headers) {
  std::string request = "GET " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n" +
                        extra_headers + "\r\n";
  if (!SendRaw(request)) return -1;
  return ReadAnswer();
}

int RawClient::ReadAnswer() {
  answer_.clear();
  auto deadline = Clock::now() + std::chrono::seconds(5);
  size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !Fill(static_cast<int>(left.count()))) return -1;
  }
  answer_ = in_.substr(0, end + 4);
  in_.erase(0, end + 4);
  if (answer_.compare(0, 9, "HTTP/1.1 ") != 0 || answer_.size() < 12) return -1;
  return std::atoi(answer_.substr(9, 3).c_str());
}

std::string RawClient::EncodeFrame(int first_byte, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(first_byte));
  size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

bool RawClient::SendRaw(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::SendRawNoWait(const std::string& bytes, size_t* written) {
  ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  *written = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

bool RawClient::Fill(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;  // a signal counts as a quiet spell
  char buffer[65536];
  ssize_t n;
  do {
    n = recv(fd_, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    CloseSocket();
    return false;
  }
  in_.append(buffer, static_cast<size_t>(n));
  return true;
}

Frame RawClient::ReadFrame(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool looked = false;
  for (;;) {
    if (in_.size() >= 2) {
      auto b1 = static_cast<unsigned char>(in_[1]);
      size_t header = 2;
      uint64_t length = b1 & 0x7F;
      if (length == 126) header = 4;
      if (length == 127) header = 10;
      bool masked = (b1 & 0x80) != 0;
      if (masked) header += 4;
      if (in_.size() >= header) {
        if (length == 126) {
          length = (static_cast<unsigned char>(in_[2]) << 8) | static_cast<unsigned char>(in_[3]);
        } else if (length == 127) {
          length = 0;
          for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(in_[i]);
        }
        if (in_.size() >= header + length) {
          Frame frame;
          frame.status = Frame::kFrame;
          frame.first_byte = static_cast<unsigned char>(in_[0]);
          frame.payload = in_.substr(header, length);
          if (masked) {
            for (size_t i = 0; i < length; ++i) frame.payload[i] ^= in_[header - 4 + i % 4];
          }
          in_.erase(0, header + length);
          return frame;
        }
      }
    }
    if (fd_ < 0) {
      Frame eof;
      eof.status = Frame::kEof;
      return eof;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // One look without waiting even when the time is up (a time-out of 0 polls).
    if (left.count() <= 0 && looked) return Frame();
    looked = true;
    Fill(static_cast<int>(std::max<int64_t>(left.count(), 0)));
  }
}

std::string RawClient::Next(int timeout_ms) {
  Frame frame = ReadFrame(timeout_ms);
  if (frame.status == Frame::kTimeout) return "<timeout>";
  if (frame.status == Frame::kEof) return "<eof>";
  if (frame.first_byte != 0x81)
    return "<frame 0x" +
           [&] {
             char hex[8];
             std::snprintf(hex, sizeof hex, "%02x", frame.first_byte);
             return std::string(hex);
           }() +
           " " + frame.payload + ">";
  return frame.payload;
}

bool RawClient::WaitEof(int timeout_ms, int* frames) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int count = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    Frame frame = ReadFrame(static_cast<int>(left.count()));
    if (frame.status == Frame::kEof) {
      if (frames) *frames = count;
      return true;
    }
    if (frame.status == Frame::kTimeout) break;
    ++count;
  }
  if (frames) *frames = count;
  return false;
}

std::string RawClient::Sync() {
  const std::string ask = Msg("conn", "list", "", "", "");
  if (!SendText(ask)) return "<send failed>";
  std::string first = Next();
  if (first != Reply(ask, 0)) return first;
  std::string list = Next();
  if (list.find("\"action\":\"list\"") == std::string::npos) return list;
  std::string online = Next();
  if (online.find("\"action\":\"online\"") == std::string::npos) return online;
  return "";
}

std::string Msg(const std::string& type, const std::string& action, const std::string& from,
                const std::string& to, const std::string& data_json) {
  std::string text = "{\"type\":\"" + type + "\",\"action\":\"" + action + "\",\"from\":\"" + from +
                     "\",\"to\":\"" + to + "\",\"id\":0";
  if (!data_json.empty()) text += ",\"data\":" + data_json;
  return text + "}";
}

std::string Reply(const std::string& message, int code) {
  std::string text = message.substr(0, message.size() - 1);
  return text + ",\"return\":{\"code\":" + std::to_string(code) + ",\"msg\":\"" +
         kReturnTexts[code] + "\"}}";
}

std::string ListText(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  return Msg("conn", "list", "", "all", "{\"list\":[" + list + "]}");
}

std::string OnlineText(const std::vector<std::pair<std::string, int>>& names) {
  std::string data;
  for (const auto& entry : names) {
    data += (data.empty() ? "\"" : ",\"") + entry.first +
            "\":{\"pid\":" + std::to_string(entry.second) + "}";
  }
  return Msg("conn", "online", "", "all", "{" + data + "}");
}

std::string Register(const std::string& name, int pid) {
  return Msg("conn", "register", name, "", "{\"pid\":" + std::to_string(pid) + "}");
}

SettleOutcome SettleRegistrations(uint16_t port, int peers_count, int answer_wait_ms,
                                  int settle_wait_ms) {
  SettleOutcome outcome;
  const int kPeers = peers_count;
  std::vector<std::unique_ptr<RawClient>> peers;
  std::vector<std::string> regs;
  std::vector<pollfd> fds;
  for (int i = 0; i < kPeers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", i);
    regs.push_back(Register(name, 1));
    peers.emplace_back(new RawClient);
    if (!peers.back()->Open(port, 16384)) return outcome;
    fds.push_back(pollfd{peers.back()->fd(), POLLIN, 0});
  }
  outcome.opened = true;
  std::vector<std::string> names;
  for (int i = 0; i < kPeers; ++i)
    names.push_back(regs[i].substr(regs[i].find("\"from\":\"") + 8, 4));
  const std::string final_list = ListText(names);

  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> answered(kPeers, false), settled(kPeers, false);
  int settled_count = 0;
  bool stop = false, broken = false;
  std::thread reader([&] {
    std::vector<pollfd> ready = fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (stop) return;
      }
      if (poll(ready.data(), ready.size(), 100) <= 0) continue;
      for (int i = 0; i < kPeers; ++i) {
        if ((ready[i].revents & POLLIN) == 0) continue;
        for (Frame f = peers[i]->ReadFrame(0); f.status != Frame::kTimeout;
             f = peers[i]->ReadFrame(0)) {
          std::lock_guard<std::mutex> hold(lock);
          if (f.status == Frame::kEof) {
            broken = true;
            break;
          }
          if (f.payload == regs[i]) continue;
          if (!answered[i] && f.payload == Reply(regs[i], 0)) answered[i] = true;
          if (!settled[i] && f.payload == final_list) {
            settled[i] = true;
            ++settled_count;
          }
          changed.notify_all();
        }
      }
    }
  });

  const auto start = Clock::now();
  {
    std::unique_lock<std::mutex> hold(lock);
    for (int i = 0; i < kPeers && !broken; ++i) {
      hold.unlock();
      const bool sent = peers[i]->SendText(regs[i]);
      hold.lock();
      if (sent &&
          changed.wait_for(hold, std::chrono::milliseconds(answer_wait_ms),
                           [&] { return answered[i] || broken; }) &&
          answered[i]) {
        ++outcome.answered;
      } else if (outcome.first_unanswered < 0) {
        outcome.first_unanswered = i;
      }
    }
    changed.wait_for(hold, std::chrono::milliseconds(settle_wait_ms),
                     [&] { return settled_count == kPeers || broken; });
    outcome.broken = broken;
    outcome.settled = settled_count;
    stop = true;
  }
  reader.join();
  outcome.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return outcome;
}

}  // namespace pzmc_test
