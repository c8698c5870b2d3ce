/*
 * Answers where the tray's folders are, which port the message center uses and how long the tray's
 * waits last. The port and the timings are worked out once, on the first call, and kept for the
 * process, so a later change of the environment has no effect on them.
 */
#include "TrayEnv.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "PZmcCli/PZmcCli.h"
#include "platform/paths.h"

namespace gantrel {

namespace {

// A positive decimal number from the environment, else `fallback`.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // The whole text has to be a number from 1 to 0x7FFFFFFF: "250ms", "0" and "-5" (which strtoul
  // wraps to a huge value) give the fallback.
  if (*end != '\0' || value == 0 || value > 0x7FFFFFFFul) return fallback;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string TrayFolder() { return platform::ExeDir(); }

std::string MakerFolder() {
  return platform::JoinPath(platform::GetKnownFolder(platform::KnownFolder::kAppData), "vantrel");
}

uint16_t MessageCenterPort() {
  static const uint16_t port = static_cast<uint16_t>(PZmcClientPort());  // the hub's own rule
  return port;
}

std::string MessageCenterUrl() { return "ws://127.0.0.1:" + std::to_string(MessageCenterPort()); }

const TrayTimings& Timings() {
  static const TrayTimings timings = [] {
    TrayTimings t;
    t.connect_period_ms = EnvNumber("GANTREL_CONNECT_PERIOD_MS", t.connect_period_ms);
    // A tenth of the period, but at least 10 and at most the default 1000: a period of 500 is
    // polled every 50.
    t.connect_poll_ms =
        std::min<uint32_t>(t.connect_poll_ms, std::max<uint32_t>(t.connect_period_ms / 10, 10));
    t.hub_port_wait_ms = EnvNumber("GANTREL_HUB_WAIT_MS", t.hub_port_wait_ms);
    t.pagegrab_wait_ms = EnvNumber("GANTREL_PAGEGRAB_WAIT_MS", t.pagegrab_wait_ms);
    return t;
  }();
  return timings;
}

}  // namespace gantrel
