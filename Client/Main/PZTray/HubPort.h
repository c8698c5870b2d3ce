#pragma once
// Whether the message center of this user listens on the tray's port. A process list shows
// a "PZmcServer" of any user on any port; the listening socket and its owner say whose hub
// answers on the port the tray is about to trust.
#include <cstdint>
#include <string>

namespace gantrel {

enum class HubPortState {
  kFree,     // nobody listens on the port
  kOurs,     // a program of this user listens: the hub, or one that is becoming it
  kForeign,  // a program of another user listens: never talked to
};

// The state of `port` from the kernel's socket tables (`proc_net` is /proc/net, tests give
// their own copy): a listening socket on that port of 127.0.0.1, or of every address.
HubPortState ProbeHubPort(uint16_t port, const std::string& proc_net = "/proc/net");

}  // namespace gantrel
