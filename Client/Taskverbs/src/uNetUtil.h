#pragma once
// Network routines: HTTP GET into a file, the connection check and the local address.
#include <cstdint>
#include <functional>
#include <string>

namespace taskverbs {

constexpr int kHttpTimeoutSeconds = 30;
constexpr int kConnectCheckTimeoutSeconds = 5;

// Fetches Url with an HTTP GET into a new file that replaces the one at Path once the whole
// body has arrived. False, with Path as it was, for a failed request: an answer other than
// 2xx, a cut body or one whose end only the connection's close marks, a failed write. A
// target that cannot be created throws, as does a link, FIFO, device or folder at Path.
bool HttpGetToFile(const std::u16string& Url, const std::u16string& Path);

// 2 when the computer has no network connection; else 0 when Url's server accepts a
// connection and 1 when it does not (or the module stops while it waits).
int CheckInternet(const std::u16string& Url);
// Tests replace the "is there a network connection" probe (nullptr restores it).
void SetConnectedStateProbe(std::function<bool()> probe);

// The last IPv4 address the computer's own host name resolves to; empty when none.
std::u16string GetLocalIPv4();

}  // namespace taskverbs
