// "renewo.ini" read into the settings record, path resolution, versions and the query address.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "renewo_testkit.h"

namespace renewo {
namespace {

using renewo_test::UpgradeFolderTest;

// Checks how ini text becomes settings, how a relative path is joined to a base folder and how the
// query address is built. The base fixture makes the private upgrade folder the module folder, so
// a test writes renewo.ini there first and then calls Load. The path and address tests are plain
// tables that pass their input straight to the function and need no folder.
class RenewoSettingsTest : public UpgradeFolderTest {
 protected:
  UpdateSettings Load() {
    UpdateSettings s;
    LoadUpdateSettings(&s);
    return s;
  }
};

struct SettingsRow {
  const char* name;
  const char* ini;
  // Platform 0 and language 7 fall back to 1, while skip_version takes 2 as it stands. For
  // update_mode "01" counts as 1 and "yes" as 0.
  int language, platform, update_mode, skip_version;
  const char* launcher;  // relative to the upgrade folder's parent; "" for none
  VersionParts version;
};

TEST_F(RenewoSettingsTest, KeysAndTheirDefaults) {
  // The launcher depends on Platform having a value: with the key absent or empty it stays unread,
  // yet "0" is enough to have it read although platform itself stays 1.
  const SettingsRow rows[] = {
      {"missing file", nullptr, 1, 1, 0, 0, "", {1, 0, 0, 1}},
      {"platform missing: launcher unread",
       "[Product]\nLauncher=..\\Gantrel.exe\n",
       1,
       1,
       0,
       0,
       "",
       {1, 0, 0, 1}},
      {"platform empty: launcher unread",
       "[Product]\nPlatform=\nLauncher=..\\Gantrel.exe\n",
       1,
       1,
       0,
       0,
       "",
       {1, 0, 0, 1}},
      {"platform 0 keeps 1, launcher read",
       "[Product]\nPlatform=0\nLauncher=..\\Gantrel.exe\n",
       1,
       1,
       0,
       0,
       "Gantrel.exe",
       {1, 0, 0, 1}},
      {"platform 5, language 3",
       "[Product]\nPlatform=5\nLanguage=3\n",
       3,
       5,
       0,
       0,
       "",
       {1, 0, 0, 1}},
      {"language 7 keeps 1", "[Product]\nLanguage=7\n", 1, 1, 0, 0, "", {1, 0, 0, 1}},
      {"update mode 01",
       "[Settings]\nUpdateMode=01\nSkipVersion=1\n",
       1,
       1,
       1,
       1,
       "",
       {1, 0, 0, 1}},
      {"update mode yes",
       "[Settings]\nUpdateMode=yes\nSkipVersion=2\n",
       1,
       1,
       0,
       2,
       "",
       {1, 0, 0, 1}},
      {"version with blanks", "[Product]\nVersion=1. 2 .3.4\n", 1, 1, 0, 0, "", {1, 2, 3, 4}},
      {"five parts", "[Product]\nVersion=1.2.3.4.5\n", 1, 1, 0, 0, "", {1, 2, 3, 4}},
      {"one part", "[Product]\nVersion=7\n", 1, 1, 0, 0, "", {7, 0, 0, 0}},
      {"pieces read as atoi", "[Product]\nVersion=2b..x.9\n", 1, 1, 0, 0, "", {2, 0, 0, 9}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one folder, so without this a row with a null ini could load the keys of an
    // earlier run.
    std::filesystem::remove(upgrade_ + "renewo.ini");
    if (row.ini) WriteIni(row.ini);
    UpdateSettings s = Load();
    EXPECT_EQ(s.module_folder, upgrade_);
    EXPECT_EQ(s.product.language, row.language);
    EXPECT_EQ(s.product.platform, row.platform);
    EXPECT_EQ(s.settings.update_mode, row.update_mode);
    EXPECT_EQ(s.settings.skip_version, row.skip_version);
    // "..\Gantrel.exe" climbs out of the upgrade folder, so the result lies directly in dir_, with
    // a forward slash and its ".exe" kept.
    EXPECT_EQ(s.product.launcher, *row.launcher ? dir_ + "/" + row.launcher : "");
    EXPECT_EQ(s.product.version, row.version);
    EXPECT_EQ(s.settings.update_temp_path, upgrade_ + "temp/Update");
    EXPECT_EQ(s.product.name, "YAU");
  }
}

TEST_F(RenewoSettingsTest, GbkTextsBecomeUtf8AndTheNameKeepsItsBytes) {
  // These are the GBK bytes as the file holds them. Title and path come back as UTF-8, but the
  // name must keep its bytes, since the query address percent-encodes them one by one.
  const std::string name = platform::Utf8ToAnsi("课堂 P&Q");
  WriteIni("[Product]\nName=" + name + "\nTitle=" + platform::Utf8ToAnsi("课堂助手") +
           "\n[Settings]\nUpdateTempPath=" + platform::Utf8ToAnsi("下载\\包") +
           "\n[Local]\nServerUrl=http://127.0.0.1:1/u\nTimeout=30\n");
  UpdateSettings s = Load();
  EXPECT_EQ(s.product.title, "课堂助手");
  EXPECT_EQ(s.product.name, name);
  EXPECT_EQ(s.settings.update_temp_path, upgrade_ + "下载/包");
  EXPECT_EQ(s.local.server_url, "http://127.0.0.1:1/u");
  EXPECT_EQ(s.local.timeout, 30);
}

TEST_F(RenewoSettingsTest, ProductVersionIsWrittenOnlyIntoAnExistingFile) {
  SettingsIni ini;
  EXPECT_FALSE(ini.WriteProductVersion("1.0.10"));
  EXPECT_FALSE(std::filesystem::exists(upgrade_ + "renewo.ini"));
  // A folder with the ini's name passes a bare existence check, so this case shows that it is
  // refused as well.
  std::filesystem::create_directory(upgrade_ + "renewo.ini");
  EXPECT_FALSE(ini.WriteProductVersion("1.0.10"));
  std::filesystem::remove(upgrade_ + "renewo.ini");
  WriteIni("[Product]\nName=P\nVersion=1.0.8\n");
  EXPECT_TRUE(ini.WriteProductVersion("1.0.10"));
  EXPECT_EQ(ini.Read(kKeyProductVersion, kSecProduct), "1.0.10");
  EXPECT_EQ(ini.Read(kKeyName, kSecProduct), "P");
}

TEST(RenewoResolveRelativePathTest, Rows) {
  struct Row {
    const char* relative;
    const char* base;
    const char* expected;
  } rows[] = {
      {"../tool.exe", "C:\\Suite\\upgrade\\", "C:\\Suite\\tool.exe"},
      {"./temp/Update", "C:\\Suite\\upgrade\\", "C:\\Suite\\upgrade\\temp/Update"},
      {".\\temp\\Update", "C:\\Suite\\upgrade\\", "C:\\Suite\\upgrade\\temp/Update"},
      {"a/../../b.exe", "C:\\Suite\\upgrade\\", "C:\\a/b.exe"},
      {"../../../../x", "C:\\Suite\\upgrade\\", "C:\\x"},
      {"D:\\x", "C:\\Suite\\upgrade\\", "C:\\Suite\\upgrade\\D:/x"},
      {"tool.exe", "\\\\server\\share\\upgrade\\", "\\\\server\\share\\upgrade\\tool.exe"},
      {"../../tool.exe", "\\\\server\\share\\upgrade\\", "\\\\server\\tool.exe"},
      {"tool.exe", "\\\\server", "\\\\servertool.exe"},
      {"tool.exe", "Suite\\upgrade\\", ""},
      {"tool.exe", ":\\upgrade\\", ""},
      {"tool.exe", "", ""},
      {"..\\Gantrel.exe", "/opt/suite/upgrade/", "/opt/suite/Gantrel.exe"},
      {"./temp/Update", "/opt/suite/upgrade/", "/opt/suite/upgrade/temp/Update"},
      {"../../../x", "/opt/", "/x"},
      {"/etc/passwd", "/opt/suite/upgrade/", "/opt/suite/upgrade//etc/passwd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.relative) + " against " + row.base);
    EXPECT_EQ(ResolveRelativePath(row.relative, row.base), row.expected);
  }
}

// Of the values tried, skip_version 1 gives multi=true, while 0 and 2 give false. The name is
// escaped byte by byte, with letters and -_.~ left alone, so the "&" and "=" in "A b&c=d" become
// %26 and %3D and cannot start a parameter of their own.
TEST(RenewoBuildQueryUrlTest, Rows) {
  struct Row {
    VersionParts version;
    std::string name;
    int skip_version;
    const char* expected;
  } rows[] = {
      {{1, 2, 0, 15}, "P", 1, "http://h/u?ver=1.2.0.15&pro=P&multi=true"},
      {{1, 2, 0, 15}, "P", 2, "http://h/u?ver=1.2.0.15&pro=P&multi=false"},
      {{1, 0, 0, 1}, "YAU", 0, "http://h/u?ver=1.0.0.1&pro=YAU&multi=false"},
      {{-1, 0, 0, 0}, "A b&c=d", 0, "http://h/u?ver=-1.0.0.0&pro=A%20b%26c%3Dd&multi=false"},
      {{1, 0, 0, 0},
       "\xBF\xCE\xCC\xC3-_.~",
       1,
       "http://h/u?ver=1.0.0.0&pro=%BF%CE%CC%C3-_.~&multi=true"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    ProductGroup product;
    product.version = row.version;
    product.name = row.name;
    SettingsGroup settings;
    settings.skip_version = row.skip_version;
    EXPECT_EQ(BuildQueryUrl("http://h/u", settings, product), row.expected);
  }
}

}  // namespace
}  // namespace renewo
