/*
 * Sends debug text and warnings to replaceable receivers, and makes random GUID strings. Debug
 * text goes to the sink if one is set, otherwise to stderr when VANTREL_DEBUG_OUTPUT exists. A
 * warning takes that path first, then goes to the warning log, and is written to stderr directly
 * only if neither step counts as having reached the terminal. Sink and log each have their own
 * mutex.
 */
#include "platform/debug.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

namespace platform {
namespace {
std::mutex g_sink_mutex;
std::function<void(const std::string&)> g_sink;

std::mutex g_warning_mutex;
std::shared_ptr<const std::function<void(const std::string&)>> g_warning_log;
bool g_warning_log_on_terminal = false;

void WriteLineToStderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The debugger's output; true when it went to the standard error stream.
bool DebugOutput(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink) {
    // The sink runs with g_sink_mutex held, so it must not call OutputDebugString, ReportWarning
    // or SetDebugOutputSink, which take the same mutex.
    g_sink(text);
    return false;
  }
  if (!std::getenv("VANTREL_DEBUG_OUTPUT")) return false;
  WriteLineToStderr(text);
  return true;
}

}  // namespace

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void OutputDebugString(const std::string& text) { DebugOutput(text); }

void SetWarningLog(std::function<void(const std::string&)> log, bool log_reaches_terminal) {
  std::lock_guard<std::mutex> lock(g_warning_mutex);
  g_warning_log =
      log ? std::make_shared<const std::function<void(const std::string&)>>(std::move(log))
          : nullptr;
  g_warning_log_on_terminal = g_warning_log && log_reaches_terminal;
}

void ReportWarning(const std::string& text) {
  bool on_terminal = DebugOutput(text);
  std::shared_ptr<const std::function<void(const std::string&)>> log;
  {
    std::lock_guard<std::mutex> lock(g_warning_mutex);
    // The copied pointer keeps the function alive while it runs, even if SetWarningLog replaces it
    // meanwhile.
    log = g_warning_log;
    on_terminal = on_terminal || g_warning_log_on_terminal;
  }
  // Called outside the lock: a log that warns in turn does not wait for itself.
  if (log) (*log)(text);
  if (!on_terminal) WriteLineToStderr(text);
}

std::string NewGuidString() {
  // One engine per thread, so drawing numbers needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  uint64_t hi = engine(), lo = engine();
  // Clears bits 12 to 15, then sets them to 4: low bits 0xABCD become 0x4BCD.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return text;
}

}  // namespace platform
