#include "uNetUtil.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/file_write.h"
#include "platform/http_get.h"
#include "uCommUtil.h"
#include "uLogger.h"
#include "uWorkerThreads.h"

namespace taskverbs {

bool HttpGetToFile(const std::u16string& Url, const std::u16string& Path) {
  const std::string path = NativePath(Path);
  // Built beside the target and renamed over it only once whole, so a failed download leaves
  // what stood there. A link at the target is not written through, and a FIFO or device
  // there is refused without being opened.
  platform::FileReplacement out;
  platform::ReplaceOptions options;
  options.follow_links = false;
  if (!out.Open(path, options))
    throw std::runtime_error("Cannot create file \"" + path + "\": " + std::strerror(errno));
  platform::HttpGetHandlers handlers;
  // Only a 200 brings the whole file: a 204 has no body, a 206 a part of one.
  handlers.on_head = [](int status, int64_t) { return status == 200; };
  int write_error = 0;
  handlers.on_data = [&](const char* data, size_t size) {
    if (out.Write(data, size)) return true;
    write_error = errno;
    return false;
  };
  // A body that ends only where the connection closes cannot be told from a cut one.
  handlers.require_known_end = true;
  std::string error;
  bool ok = platform::HttpGet(ToUtf8(Url), handlers, nullptr, &error, kHttpTimeoutSeconds);
  if (write_error) error = "cannot write \"" + path + "\": " + std::strerror(write_error);
  if (ok && !out.Commit()) {
    error = "cannot write \"" + path + "\": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) LoggerError("HttpGetToFile %s err: %s", ToUtf8(Url).c_str(), error.c_str());
  return ok;  // a failure drops the new file with `out`
}

namespace {

std::mutex g_probe_mu;
std::function<bool()> g_probe;

// Some interface other than loopback is up and has an address.
bool SystemConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) connected = true;
  }
  freeifaddrs(list);
  return connected;
}

}  // namespace

void SetConnectedStateProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(g_probe_mu);
  g_probe = std::move(probe);
}

int CheckInternet(const std::u16string& Url) {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(g_probe_mu);
    probe = g_probe;
  }
  if (!(probe ? probe() : SystemConnected())) return 2;
  try {
    Poco::URI uri(ToUtf8(Url));
    if (uri.getHost().empty()) return 1;
    Poco::Net::StreamSocket socket;
    socket.connectNB(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()));
    // Waited for in short steps: a module that unloads meanwhile need not wait it out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kConnectCheckTimeoutSeconds);
    while (!socket.poll(Poco::Timespan(0, 100 * 1000),
                        Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR)) {
      if (WorkerThreadsStopping() || std::chrono::steady_clock::now() >= deadline) return 1;
    }
    const bool connected = socket.impl()->socketError() == 0;
    socket.close();
    return connected ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

std::u16string GetLocalIPv4() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return u"";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0) return u"";
  std::string last;
  for (addrinfo* a = result; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {0};
    auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) last = text;
  }
  freeaddrinfo(result);
  return FromUtf8(last);
}

}  // namespace taskverbs
