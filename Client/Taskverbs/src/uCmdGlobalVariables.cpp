/*
 * Keeps three module-wide collections behind one mutex: download entries by id, running
 * extractions by id, and the process ids of started tools. Each method fetches the single
 * registry, takes the lock for its whole body and releases it on return, so callers never hold a
 * reference into the maps. TCmdGlobalVariables itself has no state, and any instance sees what
 * another one stored.
 */
#include "uCmdGlobalVariables.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "PZmcCli/PZmcCli.h"
#include "uWorkerThreads.h"

namespace taskverbs {

namespace {

struct TRegistry {
  std::mutex mu;
  std::map<std::u16string, std::unique_ptr<TDownloadItem>> downloads;
  std::map<std::u16string, std::u16string> unzips;
  std::set<int> started;
};

TRegistry& Registry() {
  // Statics made after load go before the unload joins the extractions.
  static TRegistry* registry = KeptUntilUnload(new TRegistry);
  return *registry;
}

}  // namespace

// Creates the registry along with the first instance, before any method needs it.
TCmdGlobalVariables::TCmdGlobalVariables() { Registry(); }

bool TCmdGlobalVariables::AddDownloadItem(const std::u16string& Id,
                                          std::unique_ptr<TDownloadItem> Item) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // An entry already stored under this id is destroyed and replaced, so the result is true for a
  // repeated id as well.
  r.downloads[Id] = std::move(Item);
  return true;
}

bool TCmdGlobalVariables::RemoveDownloadItem(const std::u16string& Id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.downloads.erase(Id) != 0;
}

std::optional<TDownloadItem> TCmdGlobalVariables::GetDownloadItem(const std::u16string& Id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.downloads.find(Id);
  // An id stored with a null item counts as absent here and in the two setters, though
  // RemoveDownloadItem still reports it as removed.
  if (it == r.downloads.end() || !it->second) return std::nullopt;
  return *it->second;
}

bool TCmdGlobalVariables::SetDownloaderHandler(const std::u16string& Id,
                                               const std::u16string& DownloaderHandler) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.downloads.find(Id);
  if (it == r.downloads.end() || !it->second) return false;
  it->second->DownloaderHandler = DownloaderHandler;
  return true;
}

bool TCmdGlobalVariables::SetCurrentProgress(const std::u16string& Id, double curProgress) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.downloads.find(Id);
  if (it == r.downloads.end() || !it->second) return false;
  it->second->PreviousProgress = curProgress;
  return true;
}

void TCmdGlobalVariables::AddUnzipItem(const std::u16string& Id, const std::u16string& value) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // A repeated id overwrites its value, so CountUnzipItem counts distinct ids and not calls.
  r.unzips[Id] = value;
}

void TCmdGlobalVariables::RemoveUnzipItem(const std::u16string& Id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.unzips.erase(Id);
}

int TCmdGlobalVariables::CountUnzipItem() {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return static_cast<int>(r.unzips.size());
}

void TCmdGlobalVariables::AddStartedProcess(int pid) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.started.insert(pid);
}

bool TCmdGlobalVariables::IsStartedProcess(int pid) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.started.count(pid) != 0;
}

void TCmdGlobalVariables::RemoveStartedProcess(int pid) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Erasing an id that is not in the set does nothing. Operating systems reuse process ids, so a
  // stale entry would make IsStartedProcess accept an unrelated process.
  r.started.erase(pid);
}

std::string HubUrl() { return "ws://localhost:" + std::to_string(PZmcClientPort()); }

}  // namespace taskverbs
