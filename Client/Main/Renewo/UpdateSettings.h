#pragma once
// "renewo.ini" beside the program: the product, its installed version, the download folder
// and the update server. Loaded afresh wherever it is needed; nothing caches it.
//
// The file is GBK, as the installer writes it. Title and the paths are turned into UTF-8
// when read (the program is UTF-8 inside); Name keeps the file's bytes, since it goes out in
// the query as they are.
#include <array>
#include <cstdint>
#include <string>

namespace renewo {

// Four 16-bit signed parts, a.b.c.d.
using VersionParts = std::array<int16_t, 4>;

// Blanks removed, split at the first three dots, each piece read as atoi reads it (2b is 2,
// an empty piece 0); what follows the third dot is the fourth part.
VersionParts ParseVersion(const std::string& text);
std::string VersionText(const VersionParts& parts);  // "1.2.0.15"

// atoi: leading blanks, a sign, digits; anything else ends it; no digits give 0. Out of the
// int range it saturates instead of being undefined.
int AtoiText(const std::string& text);

struct ProductGroup {
  std::string name = "YAU";   // file bytes
  std::string title = "YAU";  // UTF-8
  int language = 1;
  int platform = 1;
  std::string launcher;  // resolved, UTF-8; read only when Platform holds a text
  VersionParts version{1, 0, 0, 1};
};

struct SettingsGroup {
  VersionParts version{1, 0, 0, 1};
  int depth = 1;
  std::string update_temp_path;  // resolved, UTF-8
  int update_mode = 0;           // 1: silent install
  int skip_version = 0;          // 1: the query asks for multi=true
};

struct LocalGroup {
  std::string server_url;
  int timeout = 0;
};

struct UpdateSettings {
  std::string module_folder;  // ends with '/'
  ProductGroup product;
  SettingsGroup settings;
  LocalGroup local;
};

// The program's folder with a final '/'. Tests running the client inside another program
// point it at a folder of their own.
std::string GetModuleFolder();
void SetModuleFolderForTests(const std::string& folder);  // empty: the program's own again

// Section and key tables of the file, addressed by index.
enum SettingsSection { kSecSettings, kSecProduct, kSecLocal, kSecLogger };
enum SettingsKey {
  kKeySettingsVersion,
  kKeyDepth,
  kKeyUpdateTempPath,
  kKeyUpdateMode,
  kKeySkipVersion,
  kKeyName,
  kKeyTitle,
  kKeyProductVersion,
  kKeyLanguage,
  kKeyPlatform,
  kKeyLauncher,
  kKeyServerUrl,
  kKeyTimeout,
  kKeyLogFile,
  kKeyLogTitle,
  kKeyLogLevel
};

class SettingsIni {
 public:
  SettingsIni();  // "renewo.ini" in the module folder
  const std::string& path() const { return path_; }
  const std::string& module_folder() const { return module_folder_; }
  // The value as the file holds it (at most 259 bytes); empty when the file is missing or
  // no regular file.
  std::string Read(SettingsKey key, SettingsSection section) const;
  // [Product] Version; false (nothing written) when the file is missing or no regular file.
  bool WriteProductVersion(const std::string& version) const;

 private:
  std::string module_folder_, path_;
};

void LoadUpdateSettings(UpdateSettings* settings);

// `relative` joined to `base` (a folder ending in its separator): "\" and "\\" become "/",
// a leading "./" goes, every "../" counts one folder up and is removed. A base "X:\..." or
// "\\server\..." keeps the Windows form; a base starting with "/" is rooted at "/" and
// joined with "/". Any other base gives an empty text. The relative path is always appended,
// also when it looks absolute: setting paths are relative to the program's folder.
std::string ResolveRelativePath(const std::string& relative, const std::string& base);

}  // namespace renewo
