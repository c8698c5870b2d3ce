#pragma once
// Network routines: HTTP GET into a file, the connection check and the local address.
#include <cstdint>
#include <functional>
#include <string>

namespace taskverbs {

constexpr int kHttpTimeoutSeconds = 30;
constexpr int kConnectCheckTimeoutSeconds = 5;

// Creates or replaces the file at Path (a failure to create it throws), fetches Url into
// it with an HTTP GET; a failed request (also an answer other than 2xx) deletes the file and
// gives false.
bool HttpGetToFile(const std::u16string& Url, const std::u16string& Path);

// 2 when the computer has no network connection; else 0 when Url's server accepts a
// connection and 1 when it does not (or the module stops while it waits).
int CheckInternet(const std::u16string& Url);
// Tests replace the "is there a network connection" probe (nullptr restores it).
void SetConnectedStateProbe(std::function<bool()> probe);

// The last IPv4 address the computer's own host name resolves to; empty when none.
std::u16string GetLocalIPv4();

}  // namespace taskverbs
