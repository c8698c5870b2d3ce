#include "HubPort.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace gantrel {

namespace {

constexpr char kListenState[] = "0A";
// Addresses a connection to 127.0.0.1 reaches, as the tables spell them (hex, in the
// kernel's byte order): 127.0.0.1 and 0.0.0.0; for IPv6 "::" and ::ffff:127.0.0.1.
const char* const kReachableAddresses[] = {
    "0100007F", "00000000", "00000000000000000000000000000000", "0000000000000000FFFF00000100007F"};

bool Reachable(const std::string& address) {
  for (const char* reachable : kReachableAddresses)
    if (address == reachable) return true;
  return false;
}

// Looks through one table; `found` becomes kOurs or kForeign for a listener on the port.
void ScanTable(const std::string& path, uint16_t port, HubPortState* found) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the heading
  const uid_t me = ::getuid();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state != kListenState) continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long local_port = 0;
    try {
      local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (local_port != port || !Reachable(local.substr(0, colon))) continue;
    if (uid == me) {
      *found = HubPortState::kOurs;
      return;
    }
    *found = HubPortState::kForeign;
  }
}

}  // namespace

HubPortState ProbeHubPort(uint16_t port, const std::string& proc_net) {
  HubPortState found = HubPortState::kFree;
  for (const char* table : {"/tcp", "/tcp6"}) {
    ScanTable(proc_net + table, port, &found);
    if (found == HubPortState::kOurs) break;
  }
  return found;
}

}  // namespace gantrel
