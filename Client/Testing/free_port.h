#pragma once
// Ports of 127.0.0.1 for the programs a test starts, picked below the kernel's ephemeral
// range (or above it when there is no room below). A port handed to another program is free
// only until that program binds it; one the kernel hands out itself (bind to port 0) lies in
// the ephemeral range, where any outgoing connection on the machine may take it meanwhile.
// Outside that range only another explicit bind can, and the pick is random, so tests
// running side by side rarely meet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>

namespace vtest {
namespace free_port_detail {

// Below 20000 lie the suite's fixed ports (hub 9980/10081, upload bus 1627/1628) and other
// services' well-known ones.
constexpr int kLowest = 20000;

struct Range {
  int first, last;
};

inline Range PickRange(int span) {
  int ephemeral_first = 32768, ephemeral_last = 60999;  // the kernel's default
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_first >> ephemeral_last;
  if (ephemeral_first - 1 - span - kLowest >= 1000) return {kLowest, ephemeral_first - 1 - span};
  return {ephemeral_last + 1, 65535 - span};
}

}  // namespace free_port_detail

// Whether 127.0.0.1:`port` can be bound right now.
inline bool PortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

// A port P with P and P + `gap` both free right now (the hub takes P for its WebSocket and
// P + 101 for its HTTP side); 0 when none was found.
inline uint16_t PickFreePortPair(uint16_t gap = 101) {
  static std::mutex mutex;
  static std::mt19937 random(
      static_cast<unsigned>(getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const free_port_detail::Range range = free_port_detail::PickRange(gap);
  if (range.last <= range.first) return 0;
  std::uniform_int_distribution<int> pick(range.first, range.last);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port;
    {
      std::lock_guard<std::mutex> lock(mutex);
      port = pick(random);
    }
    if (PortFree(static_cast<uint16_t>(port)) &&
        (gap == 0 || PortFree(static_cast<uint16_t>(port + gap))))
      return static_cast<uint16_t>(port);
  }
  return 0;
}

// A port free right now; 0 when none was found.
inline uint16_t PickFreePort() { return PickFreePortPair(0); }

}  // namespace vtest
