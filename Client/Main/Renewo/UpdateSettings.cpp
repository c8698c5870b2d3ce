/*
 * Reads the client's settings from renewo.ini and writes the installed version back to it. A load
 * first puts each group back to its defaults and then lays over them the values the file holds,
 * using the lenient number and version readers and the path joining below. Nothing is kept between
 * loads, so a recorded version is seen by the next one. The only shared state is the folder
 * override, guarded by a mutex.
 */
#include "UpdateSettings.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "RenewoText.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace renewo {

namespace {

// Both tables are indexed by the enums of the header, so their order must match. "Version" and
// "Title" stand twice because a key's index is separate for each section.
const char* const kSections[] = {"Settings", "Product", "Local", "Logger"};
const char* const kKeys[] = {"Version",     "Depth",    "UpdateTempPath", "UpdateMode",
                             "SkipVersion", "Name",     "Title",          "Version",
                             "Language",    "Platform", "Launcher",       "ServerUrl",
                             "Timeout",     "File",     "Title",          "Level"};

std::mutex g_folder_mu;
std::string g_folder_override;

// The search goes on behind the inserted text, so a replacement is not replaced again. `from` must
// not be empty.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A GBK path of the file, resolved against the module folder, as UTF-8.
std::string ResolvedPath(const std::string& ansi_value, const std::string& module_folder) {
  return ResolveRelativePath(AcpToUtf8(ansi_value), module_folder);
}

}  // namespace

int AtoiText(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Holding the value at INT_MAX + 1 keeps the next multiplication within long long and still
    // lets "-2147483648" come out exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

VersionParts ParseVersion(const std::string& text) {
  std::string packed;
  for (char c : text)
    if (c != ' ' && c != '\t') packed += c;
  VersionParts parts{0, 0, 0, 0};
  size_t start = 0;
  for (size_t i = 0; i < 4 && start <= packed.size(); ++i) {
    // The fourth piece takes the whole rest: "1.2.3.4.5" ends with "4.5", read as 4. With fewer
    // dots the loop breaks early, so "1.0.9" gives 1, 0, 9, 0.
    size_t dot = i < 3 ? packed.find('.', start) : std::string::npos;
    parts[i] = static_cast<int16_t>(
        AtoiText(packed.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string VersionText(const VersionParts& p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
         std::to_string(p[3]);
}

std::string GetModuleFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mu);
    if (!g_folder_override.empty()) return g_folder_override;
  }
  return platform::ExeDir() + "/";
}

void SetModuleFolderForTests(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mu);
  // The final '/' is needed because the ini path is made by plain concatenation.
  g_folder_override = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

SettingsIni::SettingsIni()
    : module_folder_(GetModuleFolder()), path_(module_folder_ + "renewo.ini") {}

std::string SettingsIni::Read(SettingsKey key, SettingsSection section) const {
  if (!FileExists(path_)) return "";
  // One byte goes to the terminator. A missing key and an empty value look the same to the caller.
  char buffer[260] = {0};
  platform::GetPrivateProfileString(kSections[section], kKeys[key], "", buffer, sizeof(buffer),
                                    path_);
  return buffer;
}

bool SettingsIni::WriteProductVersion(const std::string& version) const {
  if (!FileExists(path_)) return false;
  return platform::WritePrivateProfileString(kSections[kSecProduct], kKeys[kKeyProductVersion],
                                             version.c_str(), path_);
}

void LoadUpdateSettings(UpdateSettings* s) {
  SettingsIni ini;
  s->module_folder = ini.module_folder();
  std::string text;
  // Each call overwrites the shared `text`, so a value must be used before the next read. False
  // leaves the default standing.
  auto read = [&](SettingsKey key, SettingsSection section) {
    text = ini.Read(key, section);
    return !text.empty();
  };

  ProductGroup& product = s->product;
  product = ProductGroup();
  if (read(kKeyName, kSecProduct)) product.name = text;
  if (read(kKeyTitle, kSecProduct)) product.title = AcpToUtf8(text);
  if (read(kKeyLanguage, kSecProduct)) {
    int language = AtoiText(text);
    // A number outside the range is dropped and the default 1 stays.
    if (language >= 1 && language <= 3) product.language = language;
  }
  if (read(kKeyPlatform, kSecProduct)) {
    int platform_number = AtoiText(text);
    if (platform_number >= 1 && platform_number <= 5) product.platform = platform_number;
    if (read(kKeyLauncher, kSecProduct)) product.launcher = ResolvedPath(text, s->module_folder);
  }
  if (read(kKeyProductVersion, kSecProduct)) product.version = ParseVersion(text);

  SettingsGroup& settings = s->settings;
  settings = SettingsGroup();
  // Set before the key is read, so a file without UpdateTempPath still gets a folder below the
  // program's.
  settings.update_temp_path = ResolvedPath("./temp/Update", s->module_folder);
  if (read(kKeySettingsVersion, kSecSettings)) settings.version = ParseVersion(text);
  if (read(kKeyDepth, kSecSettings)) settings.depth = AtoiText(text);
  if (read(kKeyUpdateTempPath, kSecSettings))
    settings.update_temp_path = ResolvedPath(text, s->module_folder);
  if (read(kKeyUpdateMode, kSecSettings)) settings.update_mode = AtoiText(text);
  if (read(kKeySkipVersion, kSecSettings)) settings.skip_version = AtoiText(text);

  s->local = LocalGroup();
  if (read(kKeyServerUrl, kSecLocal)) s->local.server_url = text;
  if (read(kKeyTimeout, kSecLocal)) s->local.timeout = AtoiText(text);
}

std::string ResolveRelativePath(const std::string& relative_in, const std::string& base) {
  // Doubled backslashes go first; the other way round each pair would become "//".
  std::string relative = ReplaceAll(ReplaceAll(relative_in, "\\\\", "/"), "\\", "/");
  if (relative.size() >= 2 && relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
  size_t up = 0;
  std::string kept;
  for (size_t i = 0; i < relative.size();) {
    // Matches at any place, not just at the front: "a/../b" becomes "a/b" with one folder up.
    if (relative.compare(i, 3, "../") == 0) {
      ++up;
      i += 3;
    } else {
      kept += relative[i++];
    }
  }
  relative = kept;

  std::string root, rest;
  char separator = '\\';
  if (base.compare(0, 2, "\\\\") == 0) {
    size_t end = base.find('\\', 2);
    // The server part stays in the root, outside the pieces, so no number of "../" can remove it.
    root = end == std::string::npos ? base : base.substr(0, end + 1);
    rest = end == std::string::npos ? "" : base.substr(end + 1);
  } else if (!base.empty() && base[0] == '/') {
    root = "/";
    rest = base.substr(1);
    separator = '/';
  } else {
    size_t drive = base.find(":\\", 1);
    if (drive == std::string::npos) return "";
    root = base.substr(0, drive + 2);
    rest = base.substr(drive + 2);
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty pieces are skipped, so a doubled separator does not count as a folder.
  for (size_t at; (at = rest.find(separator, start)) != std::string::npos; start = at + 1)
    if (at > start) pieces.push_back(rest.substr(start, at - start));
  if (start < rest.size()) pieces.push_back(rest.substr(start));
  // Going up stops at the root. For example "/opt/app/" with "../x" keeps one of two pieces and
  // gives "/opt/x"; five "../" would give "/x".
  up = std::min(up, pieces.size());
  std::string result = root;
  for (size_t i = 0; i + up < pieces.size(); ++i) result += pieces[i] + separator;
  return result + relative;
}

}  // namespace renewo
