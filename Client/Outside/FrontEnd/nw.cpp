// nw: stands in for the browser runtime that hosts the front end ("main") and the book
// program ("plugins\62", registered as "eb"). It registers at the message center, stays
// until it is told "exit", its connection ends or SIGTERM, SIGINT or SIGHUP arrives (then it
// leaves the hub as it does on "exit"), and can send "logic" messages. When the hub refuses
// its name (another one holds it) it ends at once with 1: a second one would stay behind
// unseen, since "exit" and the tray's stop reach only the holder of the name. That is the
// hand-over of every second start of the tray, so it is said only in its log, never on the
// terminal.
//
// Environment:
//   NW_STANDIN_LOG   file to which every received message is appended, one per line, and
//                    the refusal of its name; a name that is no file of the log's own (a
//                    link, a hard link, a FIFO) is left as it is, and said once on stderr
//   NW_STANDIN_SEND  "action[:to[:data]]", several joined by ";": sent in order once the hub
//                    lists "tray" beside this peer (to defaults to "tray", data to ""); as
//                    "main" it sends "render_over" first, as the front end does once drawn
//   NW_STANDIN_RENDER_MS  how long "main" takes to draw itself before those messages go out
//                    (default 0); a real front end takes seconds, which is when the tray's
//                    splash is on screen
//   NW_STANDIN_LOADED  a file: until it exists (at most 60 s) the runtime is still loading,
//                    as on a busy machine, and its connection is not yet open; a stop signal
//                    meanwhile ends it with 0 before it ever registers
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "PZmcCli/PZmcCli.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace {

std::mutex g_mutex;
bool g_sent = false;
std::atomic<bool> g_refused{false};
std::atomic<bool> g_log_refused{false};
pthread_t g_main_thread;
// Wakes the main thread when the hub says "exit" or the connection ends.
constexpr int kDoneSignal = SIGUSR1;
// Tells the main thread that the hub lists the tray, when the sends wait for the drawing.
constexpr int kReadySignal = SIGUSR2;

// The signals main waits for; blocked from the start, so every thread inherits the block.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGINT, SIGHUP, kDoneSignal, kReadySignal}) sigaddset(&set, number);
  return set;
}

std::string PeerName(int argc, char** argv) {
  if (argc < 2) return "main";
  std::string folder = argv[1];
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  for (const char* book : {"plugins\\62", "plugins/62"}) {
    std::string tail = book;
    if (folder.size() >= tail.size() &&
        folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
      return "eb";
  }
  return "main";
}

void Finish() { pthread_kill(g_main_thread, kDoneSignal); }

// A member's text value in a compact JSON text; enough for the hub's messages.
std::string Member(const std::string& text, const std::string& name) {
  std::string key = "\"" + name + "\":\"";
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = text.find('"', at);
  return end == std::string::npos ? "" : text.substr(at, end - at);
}

// The code of a reply's "return", 0 when the text carries none.
int ReturnCode(const std::string& text) {
  const std::string key = "\"return\":{\"code\":";
  size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

// Until the file `loaded` exists, at most 60 s; true when a stop signal among `signals` came
// first. Nothing else can come before the connection opens.
bool StoppedWhileLoading(const sigset_t& signals, const char* loaded) {
  if (!loaded) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::access(loaded, F_OK) != 0 && std::chrono::steady_clock::now() < until) {
    const timespec look_again{0, 20 * 1000 * 1000};
    const int number = sigtimedwait(&signals, nullptr, &look_again);
    if (number == SIGTERM || number == SIGINT || number == SIGHUP) return true;
  }
  return false;
}

// Sends the "action[:to[:data]]" list, in order.
void SendAll(PZmcc::PZmcClient& client, const std::string& send_spec) {
  size_t start = 0;
  while (start <= send_spec.size()) {
    size_t end = send_spec.find(';', start);
    if (end == std::string::npos) end = send_spec.size();
    std::string action = send_spec.substr(start, end - start), to = "tray", data;
    start = end + 1;
    if (action.empty()) continue;
    size_t colon = action.find(':');
    if (colon != std::string::npos) {
      to = action.substr(colon + 1);
      action.resize(colon);
      size_t second = to.find(':');
      if (second != std::string::npos) {
        data = to.substr(second + 1);
        to.resize(second);
      }
    }
    client.Send(action.c_str(), to.c_str(), data.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t end_signals = EndSignals();
  pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);
  g_main_thread = pthread_self();
  const std::string name = PeerName(argc, argv);
  const char* log_path = std::getenv("NW_STANDIN_LOG");
  const char* send_env = std::getenv("NW_STANDIN_SEND");
  const char* render_env = std::getenv("NW_STANDIN_RENDER_MS");
  const long render_ms = render_env ? std::max(0L, std::strtol(render_env, nullptr, 10)) : 0;
  // The front end tells the tray once it has drawn itself, which ends the splash and its
  // animation timer; then what the environment asks for.
  std::string send_spec =
      std::string(name == "main" ? "render_over;" : "") + (send_env ? send_env : "");

  auto log_line = [&](const std::string& line) {
    if (!log_path) return;
    const int log = platform::OpenLogForAppending(log_path);
    if (log < 0) {
      if (!g_log_refused.exchange(true))
        std::fprintf(stderr, "nw: cannot open %s: %s\n", log_path, std::strerror(errno));
      return;
    }
    platform::WriteAll(log, name + " " + line + "\n");
    ::close(log);
  };
  PZmcc::PZmcClient client(nullptr, nullptr);
  client.SetHandlers(
      [&](const char* text) {
        std::string message = text ? text : "";
        log_line(message);
        if (Member(message, "type") == "conn" && Member(message, "action") == "register" &&
            ReturnCode(message) != 0) {
          log_line("nw: the message center refused the name \"" + name + "\" (code " +
                   std::to_string(ReturnCode(message)) + "): another one holds it; ending");
          g_refused = true;
          Finish();
          return;
        }
        if (Member(message, "type") == "logic" && Member(message, "action") == "exit" &&
            message.find("\"return\"") == std::string::npos) {
          Finish();
          return;
        }
        bool is_list = Member(message, "type") == "conn" && Member(message, "action") == "list" &&
                       message.find("\"return\"") == std::string::npos;
        if (is_list && !send_spec.empty() && message.find("\"tray\"") != std::string::npos &&
            message.find("\"" + name + "\"") != std::string::npos) {
          std::lock_guard<std::mutex> lock(g_mutex);
          if (!g_sent) {
            g_sent = true;
            if (render_ms > 0)
              pthread_kill(g_main_thread, kReadySignal);
            else
              SendAll(client, send_spec);
          }
        }
      },
      [](const char*) { Finish(); });

  if (StoppedWhileLoading(end_signals, std::getenv("NW_STANDIN_LOADED"))) return 0;
  if (client.Open(nullptr) != PZMC_OK) return 1;
  if (client.Register(name.c_str(), static_cast<int>(getpid())) != PZMC_OK) return 1;
  // Until an end signal: when the sends wait for the drawing, they go out once it is done.
  using Clock = std::chrono::steady_clock;
  bool drawing = false;
  Clock::time_point drawn;
  for (;;) {
    timespec wait{};
    if (drawing) {
      const auto left = std::max<Clock::duration>(drawn - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    const int number = sigtimedwait(&end_signals, nullptr, drawing ? &wait : nullptr);
    if (number == kReadySignal) {
      if (!drawing) drawn = Clock::now() + std::chrono::milliseconds(render_ms);
      drawing = true;
    } else if (number < 0) {
      if (errno == EAGAIN && drawing) {
        drawing = false;
        SendAll(client, send_spec);
      }
    } else {
      break;
    }
  }
  client.Close();
  return g_refused ? 1 : 0;
}
