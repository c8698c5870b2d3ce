#pragma once
// The question to the update server: one GET carrying the installed version, the product's
// name and a flag; the answer is a JSON array of packages {"ver", "pkg"}.
#include <cstddef>
#include <string>

#include "UpdateSettings.h"
#include "UpdateTasks.h"
#include "platform/http_get.h"

namespace renewo {

// A longer answer counts as a failed exchange.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// The cancel of the check's exchange, for the window's close.
platform::HttpCancel& ProgramHttpCancel();

// ServerUrl?ver=a.b.c.d&pro=<Name, percent-encoded but for unreserved characters>&multi=...
std::string BuildQueryUrl(const std::string& server_url, const SettingsGroup& settings,
                          const ProductGroup& product);
// The body of any answer (the status is not examined), or empty after any failure: a bad
// or non-http address, no connection, a transfer error, an answer over `max_bytes`.
std::string HttpGet(const std::string& address, size_t max_bytes = kMaxAnswerBytes,
                    platform::HttpCancel* cancel = &ProgramHttpCancel());
// Empty without a ServerUrl: no request is made.
std::string QueryUpdateServer();
void OnCheckUpdateResult(bool failed, std::string response);
// The hand-over to the downloads, on the check thread.
void StartDownloads();

class CheckUpdateRunnable : public RunnableBase {
 public:
  using RunnableBase::RunnableBase;
  void run() override;
};

}  // namespace renewo
