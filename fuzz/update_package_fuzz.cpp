// What the update client takes from the update server, without a network: the check's answer
// (a JSON array of packages), the download manager's progress and completion events, and the
// checks of a finished package file against the answer's size cap and "sha256". The input is
// cut at NUL bytes into the answer, an event text, a digest and the package's bytes.
//
// No download starts and nothing is installed: the settings name no update server, so every
// package of an answer is refused before a connection, and the download list the checks run
// on ends in an address that is refused too.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "RenewoState.h"
#include "UpdateDownloader.h"
#include "UpdateQuery.h"
#include "qdum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string downloads = vantrel_fuzz::FreshFolder("Update");
  vantrel_fuzz::Parts parts(data, size);
  renewo::ResetProgramState();
  renewo::OnCheckUpdateResult(false, std::string(parts.Next()));
  // Each package's address as the downloads would take it: its host against the server's, and
  // the file it would be stored in, which must lie in its package's own folder directly
  // below the download folder.
  renewo::UpdateDownloader& downloader = renewo::TheDownloader();
  downloader.options.update_temp_path = downloads;
  for (const std::string& address : renewo::PackageUrlList()) {
    renewo::SameServerHost(address, "http://update.invalid/check");
    std::string error;
    std::string local = downloader.LocalPathFor(address, &error);
    if (local.empty()) continue;
    const size_t folder_end = local.find('/', downloads.size() + 1);
    if (local.compare(0, downloads.size() + 1, downloads + "/") != 0 ||
        folder_end == std::string::npos || folder_end == downloads.size() + 1 ||
        local.find('/', folder_end + 1) != std::string::npos || folder_end + 1 == local.size())
      std::abort();
  }

  std::string event(parts.Next());
  std::string digest(parts.Next());
  renewo::ResetProgramState();
  renewo::VersionList() = {"1.0.9", "1.0.10"};
  renewo::PackageUrlList() = {"http://update.invalid/setup.exe", "ftp://refused.invalid/x"};
  renewo::DigestList() = {digest, ""};
  downloader.addresses = renewo::PackageUrlList();
  downloader.index = 0;
  downloader.server_url.clear();
  downloader.options.update_temp_path = downloads;
  std::string error;
  downloader.current_file = downloader.LocalPathFor(downloader.addresses[0], &error);
  if (downloader.current_file.empty()) std::abort();  // a plain version and name always fit
  // The package where the manager would have written it ("Update/<version>/setup.exe").
  const size_t below_temp = downloads.size() - std::string("Update").size();
  vantrel_fuzz::WriteTempFile(downloader.current_file.substr(below_temp), parts.Next());
  renewo::SetMaxPackageBytesForTests(4096);

  // The event as the manager gave it, for a progress and a finished file; then the same
  // numbers naming the package file, so the size and digest checks run.
  renewo::OnDownloadEvent(1, 1, event.c_str());
  renewo::OnDownloadEvent(1, 3, event.c_str());
  std::string named = "{\"len\":" + std::to_string(size) + ",\"cur_len\":" + std::to_string(size) +
                      ",\"speed\":1,\"file\":\"" + downloader.current_file + "\"}";
  downloader.index = 0;
  renewo::OnDownloadEvent(1, 3, named.c_str());
  qdum_destroy();
  return 0;
}
