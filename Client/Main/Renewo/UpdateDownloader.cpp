/*
 * Takes the packages one after another through the download manager and hands them to the
 * installation. Init copies the list and registers OnDownloadEvent; StartNext checks the address,
 * prepares the folder and starts one download; a finished file is verified and recorded, the index
 * advances, and StartNext runs again. StartNext raises events 4 and 10 itself for a refusal and
 * for the end of the list. The addresses, VersionList and DigestList are read with the same index,
 * so their positions must match. A failure leaves the index where it is and starts nothing
 * further.
 */
#include "UpdateDownloader.h"

#include <Poco/DigestEngine.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/SHA2Engine.h>
#include <Poco/URI.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "RenewoState.h"
#include "RenewoText.h"
#include "UpdateInstall.h"
#include "UpdateQuery.h"
#include "logger/logger.h"
#include "platform/json_depth.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "qdum.h"

namespace renewo {

namespace {

const char kDownloadFailed[] = "文件下载失败！";
std::atomic<int64_t> g_max_package_bytes{0};

int64_t MaxPackageBytes() {
  int64_t set = g_max_package_bytes.load();
  // Zero or less means no override, so the default cap applies.
  return set > 0 ? set : kMaxPackageBytes;
}

void ShowDownloadFailed() { SetTipTextInColour(kDownloadFailed, kRed); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Output beyond 1023 bytes is cut, and the result is still terminated.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

struct EventFields {
  double len = 0, cur_len = 0, speed = 0;
  std::string file;
};

// False for text that is no JSON object or lacks a member the event needs.
bool ParseEvent(const char* json, bool with_file, EventFields* out) {
  try {
    std::string text = json ? json : "";
    if (!platform::JsonNestingWithin(text)) return false;
    Poco::JSON::Parser parser;
    auto object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    // A missing member yields an empty Var whose conversion throws, as does text that is no
    // object; the catch turns both into false. Fields read before the throw stay set, so callers
    // use `out` only on true.
    out->len = object->get("len").convert<double>();
    out->cur_len = object->get("cur_len").convert<double>();
    out->speed = object->get("speed").convert<double>();
    if (with_file) out->file = object->get("file").convert<std::string>();
    return true;
  } catch (...) {
    return false;
  }
}

// A name that stays one entry of the folder it is put in.
bool IsSingleName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned matters: as signed chars, the bytes of a UTF-8 name could be negative and fail the
  // test against 0x20.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link gives -1 just as a missing file does; an empty
  // regular file gives 0.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// The "error" member of a failure event's text, else the text itself (cut to a line's worth).
std::string DownloadFailureText(const char* json) {
  constexpr size_t kMaxShown = 1024;
  std::string text = json;
  // The text is replaced only after the conversion has succeeded, so any failure here leaves the
  // raw text to be logged.
  try {
    if (platform::JsonNestingWithin(text)) {
      Poco::JSON::Parser parser;
      auto object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
      if (object && object->has("error")) text = object->get("error").convert<std::string>();
    }
  } catch (...) {
  }
  return text.size() > kMaxShown ? text.substr(0, kMaxShown) : text;
}

void OnProgress(const char* json) {
  UpdateDownloader& d = TheDownloader();
  EventFields f;
  if (!ParseEvent(json, false, &f)) {
    ShowDownloadFailed();
    return;
  }
  // Both the announced and the received size are tested, so a small announced length does not hide
  // a larger transfer. Exactly the cap still passes.
  if (f.len > MaxPackageBytes() || f.cur_len > MaxPackageBytes()) {
    Log_Stream(&g_log_stream_sinks, LOG_ERR)
        << "Package over the size limit: " << d.addresses[d.index];
    qdu_delete_download(d.current_id);
    ShowDownloadFailed();
    return;
  }
  ShowProgressParts();
  // The index counts from 0 and the text from 1: index 0 of three packages shows "(1/3)".
  SetTipText(DownloadProgressText(static_cast<int>(d.index + 1),
                                  static_cast<int>(d.addresses.size()), VersionList()[d.index],
                                  f.cur_len, f.len, f.speed));
  SetProgressWidth(ProgressWidth(f.cur_len, f.len));
}

void OnFileComplete(const char* json) {
  UpdateDownloader& d = TheDownloader();
  EventFields f;
  if (!ParseEvent(json, true, &f)) {
    ShowDownloadFailed();
    return;
  }
  const std::string& version = VersionList()[d.index];
  // PackageDigest returns lower-case hex, so an upper-case value from the server is lowered before
  // the comparison.
  const std::string expected_digest = platform::ToLowerAscii(DigestList()[d.index]);
  std::string refusal, digest;
  // The tests run from cheap to costly, and the file is hashed only once its name and size have
  // passed. The digest is assigned inside the chain; an empty expected digest skips the comparison
  // alone, and the computed one is still recorded.
  if (f.file != d.current_file) {
    refusal = "Downloaded file is not the one asked for: " + f.file;
  } else if (FileSize(f.file) < 0 || FileSize(f.file) > MaxPackageBytes()) {
    refusal = "Package over the size limit or no regular file: " + f.file;
  } else if ((digest = PackageDigest(f.file)).empty()) {
    refusal = "Package cannot be read: " + f.file;
  } else if (!expected_digest.empty() && digest != expected_digest) {
    refusal = "Package digest does not match: " + f.file;
  }
  if (!refusal.empty()) {
    Log_Stream(&g_log_stream_sinks, LOG_ERR) << refusal;
    // A file is deleted only when it is the one requested; any other path named by the event is
    // left alone.
    if (f.file == d.current_file) std::remove(f.file.c_str());
    qdu_delete_download(d.current_id);
    ShowDownloadFailed();
    return;
  }
  // What arrived is what runs: the installation checks the file against this again.
  if (ProgramPackageMap().emplace(version, f.file).second)
    ProgramPackageDigests()[version] = digest;
  SetTipText(DownloadDoneText(static_cast<int>(d.index + 1), static_cast<int>(d.addresses.size()),
                              f.cur_len, f.len, f.speed));
  SetProgressWidth(ProgressWidth(f.cur_len, f.len));
  // Must come before StartNext, which overwrites current_id. The index likewise advances only
  // after the texts above have used it.
  qdu_delete_download(d.current_id);
  ++d.index;
  d.StartNext();
}

void OnAllDownloaded() {
  SetTipText("下载完成，正在安装..");
  InstallUpdateTask& task = ProgramInstallTask();
  task.callback = OnInstallProgress;
  // The task gets its own copies, complete before StartInstallUpdate receives its address.
  task.packages = ProgramPackageMap();
  task.digests = ProgramPackageDigests();
  Log_Stream() << "Starting install update...";
  StartInstallUpdate(&task);
  LockCloseButton();
}

}  // namespace

void SetMaxPackageBytesForTests(int64_t bytes) { g_max_package_bytes = bytes; }

// The manager's callback carries no object pointer, so the event handlers reach the shared state
// through this single instance.
UpdateDownloader& TheDownloader() {
  static UpdateDownloader downloader;
  return downloader;
}

void UpdateDownloader::Init() {
  addresses = PackageUrlList();
  index = 0;
  current_id = 0;
  UpdateSettings settings;
  LoadUpdateSettings(&settings);
  options = settings.settings;
  server_url = settings.local.server_url;
  // Started last, so the list, index and options are in place before an event can arrive.
  // PackageUrlList must be filled before Init, because the addresses are a copy.
  qdum_init(OnDownloadEvent, 0);
}

int UpdateDownloader::StartNext() {
  // An empty list also lands here and goes straight to event 10.
  if (index >= addresses.size()) {
    Log_Stream() << "All download task finished ! ";
    OnDownloadEvent(0, 10, "");
    return current_id;
  }
  const std::string& address = addresses[index];
  if (!SameServerHost(address, server_url)) {
    Log_Stream(&g_log_stream_sinks, LOG_ERR)
        << "Package refused, not on the update server's host: " << address;
    // The reason is already logged, so the text is empty and event 4 only shows the failure in the
    // window.
    OnDownloadEvent(0, 4, "");
    return current_id;
  }
  std::string error;
  std::string local = LocalPathFor(address, &error);
  if (local.empty()) {
    Log_Stream(&g_log_stream_sinks, LOG_ERR) << error;
    OnDownloadEvent(0, 4, "");
    return current_id;
  }
  Log_Stream() << "Start download :" << address;
  // The file is stored under its name on this system ("setup.exe" is the program "setup").
  current_file = platform::NativeName(local);
  // current_file is set before this call because OnFileComplete compares the reported path with
  // it.
  current_id = qdu_create_download(address.c_str(), current_file.c_str(), 0, 1);
  return current_id;
}

std::string UpdateDownloader::LocalPathFor(const std::string& address, std::string* error) {
  std::string name = PackageFileName(address);
  if (name.empty()) {
    *error = "Package file name refused: " + address;
    return "";
  }
  std::string own = PackageFolderName(VersionList(), index);
  if (own.empty()) {
    *error = "Package version refused as a folder name: " +
             (index < VersionList().size() ? VersionList()[index] : std::string());
    return "";
  }
  // The result ends in "/", so the name is simply appended: "tmp", version "1.2" and an address
  // ending in "/a.zip" give "tmp/1.2/a.zip".
  std::string folder = EnsureFolderPath(options.update_temp_path + "/" + own);
  if (folder.empty()) {
    *error = "Download temp directory create failed !";
    return "";
  }
  return folder + name;
}

void OnDownloadEvent(int, int event, const char* json) {
  switch (event) {
    case 1:
      OnProgress(json);
      break;
    case 3:
      OnFileComplete(json);
      break;
    case 4:
      // The manager's own words are what tells a full disk from a server gone.
      if (json && *json) {
        Log_Stream(&g_log_stream_sinks, LOG_ERR)
            << "Download failed: " << DownloadFailureText(json);
      }
      ShowDownloadFailed();
      break;
    case 10:
      OnAllDownloaded();
      break;
    default:
      break;
  }
}

std::string DownloadProgressText(int index, int count, const std::string& version, double cur_len,
                                 double len, double speed_kb) {
  // The speed arrives in KB and is scaled to bytes for FormatByteSize: 1536 becomes 1572864 and
  // shows as "1.5MB".
  return Format("(%d/%d) 正在下载 %s版本更新包  %s/%s  速度 %s/s", index, count, version.c_str(),
                FormatByteSize(cur_len).c_str(), FormatByteSize(len).c_str(),
                FormatByteSize(speed_kb * 1024).c_str());
}

std::string DownloadDoneText(int index, int count, double cur_len, double len, double speed_kb) {
  return Format("(%d/%d) 正在下载  %0.2fM/%0.2fM  速度 %0.2fkb/s", index, count, cur_len / 1048576,
                len / 1048576, speed_kb);
}

std::string FormatByteSize(double bytes) {
  char buffer[64];
  // The unit is chosen before rounding, so 1048575 bytes is still below the MB limit and prints
  // "1024.0KB".
  if (bytes >= 1073741824.0)
    std::snprintf(buffer, sizeof(buffer), "%.1fGB", bytes / 1073741824.0);
  else if (bytes >= 1048576.0)
    std::snprintf(buffer, sizeof(buffer), "%.1fMB", bytes / 1048576.0);
  else if (bytes >= 1024.0)
    std::snprintf(buffer, sizeof(buffer), "%.1fKB", bytes / 1024.0);
  else
    std::snprintf(buffer, sizeof(buffer), "%.1fB", bytes);
  return buffer;
}

int ProgressWidth(double cur_len, double len) {
  // Written as negated comparisons so that NaN gives 0 too.
  if (!(len > 0) || !(cur_len > 0)) return 0;
  double width = cur_len / len * 640;
  // 256 of 1024 gives 160. The fraction is dropped, so 1 of 1000 gives 0 and the bar stays hidden;
  // more received than announced is held at 640.
  return width >= 640 ? 640 : static_cast<int>(width);
}

std::string EnsureFolderPath(const std::string& path) {
  std::string folder = path;
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.empty() || folder.back() != '/') folder += '/';
  // Each "/" ends one prefix to create: "a/b/" makes "a", then "a/b". The empty prefix before a
  // leading "/" is skipped.
  for (size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 1)) {
    std::string prefix = folder.substr(0, at);
    if (prefix.empty()) continue;
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return "";
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the finished path is
  // checked to be a folder.
  return platform::DirectoryExists(folder) ? folder : "";
}

std::string PackageFileName(const std::string& address) {
  size_t slash = address.rfind('/');
  std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
  return IsSingleName(name) ? name : "";
}

std::string PackageFolderName(const std::vector<std::string>& versions, size_t index) {
  if (index >= versions.size() || !IsSingleName(versions[index])) return "";
  // Only the positions before this one are searched: for "1.0", "1.1", "1.0" the first stays "1.0"
  // and the third becomes "1.0~3".
  const auto earlier = versions.begin() + static_cast<std::ptrdiff_t>(index);
  // The same version twice: the first is the one recorded, the second must not replace it.
  if (std::find(versions.begin(), earlier, versions[index]) != earlier)
    return versions[index] + "~" + std::to_string(index + 1);
  return versions[index];
}

std::string PackageDigest(const std::string& path, int64_t max_bytes) {
  if (max_bytes <= 0) max_bytes = MaxPackageBytes();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_bytes) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  char buffer[65536];
  // The last, short block makes read fail but still leaves a count: 70000 bytes arrive as 65536
  // and then 4464. The next read counts 0 and ends the loop.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
    engine.update(buffer, static_cast<unsigned>(in.gcount()));
  // Reaching the end of the file is normal; bad() marks a real read error, where the digest would
  // cover only part of the file.
  return in.bad() ? "" : Poco::DigestEngine::digestToHex(engine.digest());
}

bool SameServerHost(const std::string& address, const std::string& server_url) {
  try {
    // Poco throws on an address it cannot parse, which the catch turns into a refusal. Only the
    // hosts are compared, not the ports, and an https package address is refused.
    Poco::URI package(address), server(server_url);
    return package.getScheme() == "http" && !package.getHost().empty() &&
           platform::EqualsIgnoreCase(package.getHost(), server.getHost());
  } catch (...) {
    return false;
  }
}

}  // namespace renewo
