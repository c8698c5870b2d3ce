#pragma once
// The registry of running downloads and package extractions, shared by the download
// commands, their callbacks and the extraction threads. Every instance works on the same
// module-wide dictionaries; a lock keeps them whole, since callbacks arrive on several host
// threads and extractions end on their own threads.
#include <memory>
#include <optional>
#include <string>

namespace taskverbs {

struct TDownloadItem {
  std::u16string Id;
  std::u16string FileSaveName;       // relative to <host>/plugins/62/bin/
  std::u16string ThumbnailSaveName;  // likewise; empty when there is none
  std::u16string DbPath;             // book database for the record; empty when not given
  std::u16string RawData;            // the whole "taskverbs_download" argument
  std::u16string Title;
  std::u16string DownloaderHandler;  // process id of the download tool, from its reports
  double PreviousProgress = 0;       // fraction, 1.0 = 100 %
};

class TCmdGlobalVariables {
 public:
  TCmdGlobalVariables();

  bool AddDownloadItem(const std::u16string& Id, std::unique_ptr<TDownloadItem> Item);
  bool RemoveDownloadItem(const std::u16string& Id);
  // A copy of the entry: another thread may remove it meanwhile.
  std::optional<TDownloadItem> GetDownloadItem(const std::u16string& Id);
  bool SetDownloaderHandler(const std::u16string& Id, const std::u16string& DownloaderHandler);
  bool SetCurrentProgress(const std::u16string& Id, double curProgress);

  void AddUnzipItem(const std::u16string& Id, const std::u16string& value);
  void RemoveUnzipItem(const std::u16string& Id);
  int CountUnzipItem();

  // Download tool processes this module started; only those may be cancelled.
  void AddStartedProcess(int pid);
  bool IsStartedProcess(int pid);
  void RemoveStartedProcess(int pid);
};

// The hub's address handed to the outside tools and used for upload results:
// "ws://localhost:9980", or the port that PZMC_PORT names (tests run their own hub).
std::string HubUrl();

}  // namespace taskverbs
