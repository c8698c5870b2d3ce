#pragma once
// The downloads: one package at a time through the download manager Qdum into the download
// folder, its events turned into the window's progress texts and bar, each finished file
// recorded under its version, and the hand-over to the installation after the last.
//
// A package is outside input. Before any connection its address must be http on the update
// server's own host, and its file name must stay inside the download folder; a finished file
// must be the one asked for, within the size cap, and match its "sha256" when the server gave
// one. Anything else fails the run as a failed download does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "UpdateSettings.h"

namespace renewo {

// A package larger than this fails.
constexpr int64_t kMaxPackageBytes = int64_t{1} << 30;
void SetMaxPackageBytesForTests(int64_t bytes);  // 0: the default again

class UpdateDownloader {
 public:
  // Takes the package list and the [Settings] group, and starts the download manager.
  void Init();
  // Starts the download at the current index, or ends the list with event 10; the id.
  int StartNext();
  // Download folder + the package's own folder + the address's file name, so that two
  // packages whose addresses end alike never share a file; empty (`error` saying why) when
  // the address's file name or the version would not stay a single name inside the folder,
  // or the folders cannot be made.
  std::string LocalPathFor(const std::string& address, std::string* error);

  std::vector<std::string> addresses;
  size_t index = 0;
  int current_id = 0;
  std::string current_file;  // the file the manager is writing
  SettingsGroup options;
  std::string server_url;
};
UpdateDownloader& TheDownloader();

// The download manager's callback (also called by the driver for events 4 and 10).
void OnDownloadEvent(int id, int event, const char* json);

// The tip texts of a progress event and of a finished file, for the index-th (from 1) of
// `count` packages.
std::string DownloadProgressText(int index, int count, const std::string& version, double cur_len,
                                 double len, double speed_kb);
std::string DownloadDoneText(int index, int count, double cur_len, double len, double speed_kb);
// "1023.0B", "1.0KB", "1.0MB", "1.0GB".
std::string FormatByteSize(double bytes);
// The progress bar's width for cur of len: 0 when len is 0, at most the full 640.
int ProgressWidth(double cur_len, double len);
// The folder with "\" turned into "/" and a final "/", made with its parents; empty when a
// piece cannot be made.
std::string EnsureFolderPath(const std::string& path);
// The part after the address's last "/"; empty when it is empty, "." or "..", or holds "\"
// or a control character.
std::string PackageFileName(const std::string& address);
// The folder of the package at `index` below the download folder: its version, with the
// position added when the version came earlier in the list too; empty when the version is
// no single file name (see PackageFileName).
std::string PackageFolderName(const std::vector<std::string>& versions, size_t index);
// Lower-case hex SHA-256 of a regular file of at most `max_bytes` (the package size cap when
// 0); empty when it is no such file or cannot be read.
std::string PackageDigest(const std::string& path, int64_t max_bytes = 0);
// Whether `address` is http on the host of `server_url` (case ignored).
bool SameServerHost(const std::string& address, const std::string& server_url);

}  // namespace renewo
