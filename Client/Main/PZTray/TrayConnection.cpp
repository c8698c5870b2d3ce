#include "TrayConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "TrayEnv.h"
#include "TrayLog.h"
#include "TraySeams.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayWriters.h"
#include "platform/dialog.h"
#include "platform/mutex.h"
#include "platform/window.h"
#include "websocket_client.h"

namespace gantrel {

namespace {

std::atomic<bool> g_connected_once{false};
std::atomic<bool> g_exiting{false};
std::atomic<int> g_close_count{0};
std::atomic<int> g_failure_count{0};
// Pause before the next attempt after a loss; doubles up to the maximum, reset on open.
std::atomic<uint32_t> g_next_delay_ms{0};

// The pause before an attempt ends early when the tray exits; `g_exiting` is set under the
// lock so that no waiter misses it.
platform::Mutex g_wait_mutex;
platform::CondVar g_wait_cv;

struct ConnectionThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

platform::Mutex g_threads_mutex;
std::list<ConnectionThread> g_threads GUARDED_BY(g_threads_mutex);

uint32_t NextDelay() {
  const TrayTimings& t = Timings();
  uint32_t delay = g_next_delay_ms.load();
  if (delay < t.reconnect_min_ms) delay = t.reconnect_min_ms;
  g_next_delay_ms = std::min(delay * 2, t.reconnect_max_ms);
  return delay;
}

// After the lost-connection limit with the tray window up, the tray ends: no further
// attempts, and the files that tell peers the suite runs go. The window's thread is told by a
// posted message: it may be ending already, joining this thread, and would never take a sent
// one. A stop while the box is open closes it; the exit under way then needs nothing more.
bool EndAfterLostConnection(const char* text) {
  platform::MessageBox(nullptr, text, "错误提示", platform::MB_OK);
  if (g_exiting) return true;
  platform::HWND hwnd = Window().Handle();
  if (!hwnd) return false;
  SetExiting();
  DeleteRunFlags();
  platform::PostMessage(hwnd, platform::WM_DESTROY, 0, 0);
  return true;
}

void OnLoss(std::atomic<int>& count, const char* log_text, const char* box_text) {
  if (g_exiting) return;
  FILE_LOG(logERROR) << log_text;
  if (++count == 3 && EndAfterLostConnection(box_text)) return;
  StartConnectionThread(NextDelay());
}

}  // namespace

void websocket_on_open() {
  FILE_LOG(logDEBUG) << "websocket_on_open():...";
  g_connected_once = true;
  g_next_delay_ms = 0;
  TraySend(RegisterMessage());
}

void websocket_on_message(const char* text, int length) {
  (void)length;  // the text ends at its first NUL
  std::string copy = text ? text : "";
  FILE_LOG(logDEBUG) << "websocket_on_message():..." << copy;
  ParseSrvMsg(copy, &TheTrayState());
}

void websocket_on_close() {
  OnLoss(g_close_count, "websocket_on_close()::kicked off by server, why?",
         "程序运行异常websocket_on_close");
}

void websocket_on_error() {
  OnLoss(g_failure_count, "websocket_on_error()::connect to server failed",
         "程序运行异常websocket_on_error");
}

void InstallTrayCallbacks() {
  web_socket_init(websocket_on_open, websocket_on_message, websocket_on_close, websocket_on_error);
}

bool ConnectedOnce() { return g_connected_once; }
bool Exiting() { return g_exiting; }
int CloseCount() { return g_close_count; }
int FailureCount() { return g_failure_count; }

void SetExiting() {
  {
    platform::MutexLock lock(g_wait_mutex);
    g_exiting = true;
  }
  g_wait_cv.NotifyAll();
}

void StartConnectionThread(uint32_t delay_ms) {
  platform::MutexLock lock(g_threads_mutex);
  // Threads whose attempt has ended are joined here, so none is left joinable.
  for (auto it = g_threads.begin(); it != g_threads.end();) {
    if (*it->done && it->thread.get_id() != std::this_thread::get_id()) {
      it->thread.join();
      it = g_threads.erase(it);
    } else {
      ++it;
    }
  }
  if (g_exiting) return;
  ConnectionThread entry;
  auto done = entry.done;
  const std::string url = MessageCenterUrl();
  try {
    entry.thread = std::thread([delay_ms, done, url] {
      bool go = true;
      if (delay_ms > 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
        platform::MutexLock wait_lock(g_wait_mutex);
        while (!g_exiting && g_wait_cv.WaitUntil(g_wait_mutex, deadline)) {
        }
        go = !g_exiting;
      }
      if (go && !g_exiting) web_socket_connect(url.c_str());
      *done = true;
    });
  } catch (const std::system_error& e) {
    FILE_LOG(logERROR) << "connection thread not started: " << e.what();
    return;
  }
  g_threads.push_back(std::move(entry));
}

void JoinConnectionThreads() {
  // A connection being closed gets a moment to finish its closing handshake, so what was
  // sent before it (the "exit" to all) still reaches the hub; whatever runs after that is
  // stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    bool all_done = true;
    {
      platform::MutexLock lock(g_threads_mutex);
      for (const ConnectionThread& t : g_threads)
        if (t.thread.get_id() != std::this_thread::get_id() && !*t.done) all_done = false;
    }
    if (all_done || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (;;) {
    TrayClient().AbortAll();
    std::thread thread;
    {
      platform::MutexLock lock(g_threads_mutex);
      auto it = std::find_if(g_threads.begin(), g_threads.end(), [](const ConnectionThread& t) {
        return t.thread.get_id() != std::this_thread::get_id();
      });
      if (it == g_threads.end()) return;
      thread = std::move(it->thread);
      g_threads.erase(it);
    }
    thread.join();
  }
}

}  // namespace gantrel
