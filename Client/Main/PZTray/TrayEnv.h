#pragma once
// The tray's fixed places and times, with the few environment overrides that tests use.
// Every override is read here and nowhere else.
#include <cstdint>
#include <string>

namespace gantrel {

// The folder of the tray's own program file, without a trailing separator.
std::string TrayFolder();

// "<AppData>/vantrel": the maker folder of the line logs and "security.cr".
std::string MakerFolder();

// 9980, or the port that PZMC_PORT names.
uint16_t MessageCenterPort();
// "ws://127.0.0.1:" and that port.
std::string MessageCenterUrl();

struct TrayTimings {
  uint32_t connect_period_ms = 10000;  // one period of the start-up wait for the connection
  uint32_t connect_poll_ms = 1000;     // how often the start-up wait looks at the flag
  uint32_t hub_port_wait_ms = 30000;   // bound of the wait for the hub's port to answer
  uint32_t pagegrab_wait_ms = 120000;  // bound of the wait for the page capture
  uint32_t reconnect_min_ms = 1000;    // first pause before a new attempt after a loss
  uint32_t reconnect_max_ms = 4000;    // longest pause of the back-off
  // How long the front end and book program the tray started get to end after "exit", and
  // again after SIGTERM, before the tray ends them without grace.
  uint32_t started_end_wait_ms = 2000;
};

// Defaults, or GANTREL_CONNECT_PERIOD_MS, GANTREL_HUB_WAIT_MS and GANTREL_PAGEGRAB_WAIT_MS
// when set (the poll interval follows a shortened period).
const TrayTimings& Timings();

}  // namespace gantrel
