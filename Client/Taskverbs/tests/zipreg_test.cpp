// Zip packages, exports, dialogs, the registry read and the camera callbacks, run in the test
// process on real files and real zip archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>
#include <zip.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd_runner.h"
#include "fake_host.h"
#include "platform/file_dialog.h"
#include "platform/registry.h"
#include "shared_data_zip.h"
#include "test_support.h"
#include "uCameraCallback.h"
#include "uDialog.h"
#include "uRegistryMgr.h"
#include "uSnapShot.h"

namespace {

namespace fs = std::filesystem;
using taskverbs::TCmdChaptersExport;
using taskverbs::TCmdGetZipInnerCode;
using taskverbs::TCmdOpenDialog;
using taskverbs::TCmdOpenDirSelect;
using taskverbs::TCmdReadRegistry;
using taskverbs::TCmdResExport;
using taskverbs::TCmdResImport;
using taskverbs::TCmdSaveAsDlg;
using taskverbs::TCmdScreenShotCallBack;
using taskverbs::TCmdSnapviewCallback;
using taskverbs::TCmdUnZip;
using taskverbs::TCmdZip;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using tvtest::ReadFile;
using tvtest::RunCmd;

void Put(const std::string& path, const std::string& text) {
  // Makes the parent folders first, so a test can lay out a nested tree by naming just its files.
  fs::create_directories(fs::path(path).parent_path());
  tvtest::WriteFile(path, text);
}

// Lists the names in archive order. A package that cannot be opened gives an empty list, which
// then fails the caller's comparison.
std::vector<std::string> EntryNames(const std::string& zip_path) {
  std::vector<std::string> names;
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  // Closes the archive without writing anything. The names were copied into strings before this,
  // because the pointers from zip_get_name belong to the archive.
  zip_discard(archive);
  return names;
}

// A package with exactly these entries, in this order (names as given, even hostile ones).
void MakeZip(const std::string& zip_path, const std::vector<std::string>& names) {
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> texts;  // libzip reads them at zip_close
  // The zip sources keep bare pointers into these strings. Without the reserve, a growing vector
  // would move the strings and leave the earlier sources pointing at freed memory.
  texts.reserve(names.size());
  for (const std::string& name : names) {
    texts.push_back("content of " + name);
    // The final 0 tells libzip not to free the buffer, which stays owned by `texts`.
    zip_source_t* source = zip_source_buffer(archive, texts.back().data(), texts.back().size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // The package is written here, so this call has to come while `texts` is alive. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(zip_close(archive), 0);
}

class ZipCmdTest : public tvtest::TempDirTest {
 protected:
  std::string P(const std::string& name) const { return dir_ / name; }
};

TEST_F(ZipCmdTest, ZipAndUnzipRoundTrip) {
  Put(P("src/bk/a.txt"), "alpha");
  Put(P("src/bk/sub/b.txt"), "beta");
  Put(P("src/c.txt"), "");
  // The argument is "source folder|package". Entry names are relative to the source folder:
  // src/bk/a.txt is stored as bk/a.txt. The empty c.txt is packed as well.
  ASSERT_EQ(RunCmd(TCmdZip::Class(), P("src") + "|" + P("out.mtbk")), "true");
  EXPECT_THAT(EntryNames(P("out.mtbk")), UnorderedElementsAre("bk/a.txt", "bk/sub/b.txt", "c.txt"));

  // The page writes Windows paths; every "\" counts as "/".
  const std::string args =
      "{\"zippath\":\"" + P("out.mtbk") + "\",\"despath\":\"" + dir_.path() + "\\\\dest\"}";
  // The four backslashes in the C++ literal are two in the JSON text and one in the decoded path,
  // so the target is the temp folder plus "\dest".
  ASSERT_EQ(RunCmd(TCmdUnZip::Class(), args), "true");
  EXPECT_EQ(ReadFile(P("dest/bk/a.txt")), "alpha");
  EXPECT_EQ(ReadFile(P("dest/bk/sub/b.txt")), "beta");
  EXPECT_TRUE(fs::is_regular_file(P("dest/c.txt")));

  // Packing again adds to the package and replaces entries of the same name.
  Put(P("src/bk/a.txt"), "alpha 2");
  // Only this second folder is packed next. The "alpha 2" just written under src must not show up;
  // "alpha 3" at the end proves the entry was replaced from here.
  fs::create_directories(P("more"));
  Put(P("more/bk/a.txt"), "alpha 3");
  ASSERT_EQ(RunCmd(TCmdZip::Class(), P("more") + "|" + P("out.mtbk")), "true");
  EXPECT_THAT(EntryNames(P("out.mtbk")), UnorderedElementsAre("bk/a.txt", "bk/sub/b.txt", "c.txt"));
  // Unpacks into the same target as before, so the existing dest/bk/a.txt has to be overwritten.
  ASSERT_EQ(RunCmd(TCmdUnZip::Class(), args), "true");
  EXPECT_EQ(ReadFile(P("dest/bk/a.txt")), "alpha 3");
}

TEST_F(ZipCmdTest, ZipOfAFolderWithoutFilesIsEmpty) {
  fs::create_directories(P("src/only/folders"));
  // Folders alone do not count as content. A source that does not exist gives the same "empty",
  // and in neither case is a package file created.
  EXPECT_EQ(RunCmd(TCmdZip::Class(), P("src") + "|" + P("out.mtbk")), "empty");
  EXPECT_EQ(RunCmd(TCmdZip::Class(), P("nothing") + "|" + P("out.mtbk")), "empty");
  EXPECT_FALSE(fs::exists(P("out.mtbk")));
  // A package in a folder that does not exist cannot be written.
  Put(P("src/a.txt"), "a");
  EXPECT_EQ(RunCmd(TCmdZip::Class(), P("src") + "|" + P("no/such/out.mtbk")), "false");
  // Create itself parses the arguments, so a malformed text throws before there is a command to
  // run. Problems met while running come back as "false" or "empty".
  EXPECT_THROW(TCmdZip::Class()->Create(u"only-one-item"), std::exception);
}

TEST_F(ZipCmdTest, UnzipRefusesEntriesLeavingTheTarget) {
  // The third name starts harmlessly: "sub/.." cancels out and the remaining ".." climbs out of
  // the target. A check of the first path part alone would miss it.
  MakeZip(P("slip.zip"), {"ok.txt", "../evil.txt", "sub/../../evil2.txt", "/abs.txt"});
  const std::string args =
      "{\"zippath\":\"" + P("slip.zip") + "\",\"despath\":\"" + P("dest/inner") + "\"}";
  EXPECT_EQ(RunCmd(TCmdUnZip::Class(), args), "false");
  // Refusal is per entry: the good one is still unpacked although the command as a whole answers
  // "false".
  EXPECT_EQ(ReadFile(P("dest/inner/ok.txt")), "content of ok.txt");
  EXPECT_FALSE(fs::exists(P("dest/evil.txt")));
  EXPECT_FALSE(fs::exists(P("dest/evil2.txt")));
  // The machine may already have a file of this name in its root, so the check fails only if the
  // file holds this package's text.
  EXPECT_FALSE(fs::exists("/abs.txt") && ReadFile("/abs.txt") == "content of /abs.txt");
  EXPECT_FALSE(fs::exists(P("dest/inner/abs.txt")));  // refused, not made relative

  Put(P("not.zip"), "this is no zip");
  EXPECT_EQ(RunCmd(TCmdUnZip::Class(),
                   "{\"zippath\":\"" + P("not.zip") + "\",\"despath\":\"" + P("d2") + "\"}"),
            "false");
  EXPECT_THROW(TCmdUnZip::Class()->Create(u"{\"zippath\":\"a\"}"), std::exception);
  EXPECT_THROW(TCmdUnZip::Class()->Create(u"not json"), std::exception);
}

// Entries that share one copy of their data let a small package unpack into gigabytes (here 64
// entries read 4 MB from one stored copy of 64 KB); such a package is refused whole.
TEST_F(ZipCmdTest, PackagesWhoseEntriesShareTheirDataAreRefused) {
  tvtest::WriteFile(P("shared.zip"), vtest::SharedDataZip(64, std::string(64 * 1024, 's')));
  EXPECT_EQ(RunCmd(TCmdUnZip::Class(),
                   "{\"zippath\":\"" + P("shared.zip") + "\",\"despath\":\"" + P("dest") + "\"}"),
            "false");
  // Unlike the package with leaving entries, whose ok.txt was still written, this one must be
  // turned down before its first data reaches the target.
  EXPECT_FALSE(fs::exists(P("dest/f0")));
  EXPECT_EQ(RunCmd(TCmdGetZipInnerCode::Class(), P("shared.zip")), "file illegal");
}

TEST_F(ZipCmdTest, InnerCodeNamesTheBookAndItsTopFolders) {
  // Six entries give three folders. "p1" and "P1" count as one and the first spelling is kept, "\"
  // separates like "/", the second p2 entry adds nothing, and "BK01/" names no folder below the
  // book.
  MakeZip(P("book.mtbk"), {"BK01/p1/a.png", "BK01/P1/b.png", "BK01\\p2\\c.png", "BK01/q\"x/d",
                           "BK01/p2/e.png", "BK01/"});
  const std::string json = RunCmd(TCmdGetZipInnerCode::Class(), P("book.mtbk"));
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError()) << json;
  // rfind with position 0 can match only at the start, so this is a prefix test. The parsed
  // document alone would not show the member order.
  EXPECT_EQ(json.rfind("{\"bookcode\":", 0), 0u) << json;  // members in this order
  EXPECT_STREQ(doc["bookcode"].GetString(), "BK01");
  std::vector<std::string> files;
  for (const auto& f : doc["files"].GetArray()) files.push_back(f.GetString());
  EXPECT_THAT(files, ElementsAre("p1", "p2", "q\"x"));

  // Starting with the letters "PK" is not enough to pass as an archive.
  Put(P("not.zip"), "PK but not really");
  EXPECT_EQ(RunCmd(TCmdGetZipInnerCode::Class(), P("not.zip")), "file illegal");
  EXPECT_EQ(RunCmd(TCmdGetZipInnerCode::Class(), P("missing.zip")), "file illegal");
}

class ExportTest : public ZipCmdTest {
 protected:
  // The tree is built anew for each test, so a test may delete parts of it. It holds a base64
  // companion file, a file outside the book and a folder with only folders in it.
  ExportTest() {
    Put(P("root/BK/p1/a.png"), "a");
    Put(P("root/BK/p1/a.png.base64"), "YQ==");
    Put(P("root/BK/p1/sub/b.txt"), "b");
    Put(P("root/BK/p2/c.txt"), "c");
    Put(P("root/BK/p3/d.txt"), "d");
    Put(P("root/secret.txt"), "not part of the book");
    fs::create_directories(P("root/BK/empty/inner"));
    fs::create_directories(P("out"));
  }
  // `folders` is pasted in as raw JSON, so the caller supplies the quotes or brackets. That lets
  // one helper pass both the text and the array form.
  std::string ResArgs(const std::string& folders) const {
    return "{\"exportpos\":\"" + P("out") + "\",\"name\":\"res\",\"rootdir\":\"" + P("root") +
           "\",\"bookcode\":\"BK\",\"folders\":" + folders + "}";
  }
  // Here rootdir ends in "/", while ResArgs leaves it off, so the two exports together cover both
  // spellings. `chapters` is raw JSON too.
  std::string ChapterArgs(const std::string& chapters) const {
    return "{\"exportpos\":\"" + P("out") + "\",\"rootdir\":\"" + P("root") +
           "/\",\"bookcode\":\"BK\",\"chapters\":" + chapters + "}";
  }
};

TEST_F(ExportTest, ResourceExportPacksTheChosenFoldersWithoutBase64Files) {
  // "folders" as a text and as an array; empty items, missing folders and ".." add nothing.
  for (const std::string& folders :
       {std::string(R"("p1,p2,missing,..,")"), std::string(R"(["p1","p2","missing","..",""])")}) {
    // A package left by the first round would let the second pass without writing anything.
    fs::remove(P("out/res.mtbk"));
    ASSERT_EQ(RunCmd(TCmdResExport::Class(), ResArgs(folders)), "true") << folders;
    EXPECT_THAT(EntryNames(P("out/res.mtbk")),
                UnorderedElementsAre("BK/p1/a.png", "BK/p1/sub/b.txt", "BK/p2/c.txt"))
        << folders;
  }
  fs::remove(P("out/res.mtbk"));
  // The "empty" folder exists but holds only another folder, so nothing is left to pack and no
  // package appears.
  EXPECT_EQ(RunCmd(TCmdResExport::Class(), ResArgs(R"("missing,empty")")), "empty");
  EXPECT_FALSE(fs::exists(P("out/res.mtbk")));
  fs::remove_all(P("root/BK"));
  fs::create_directories(P("root/BK"));
  EXPECT_EQ(RunCmd(TCmdResExport::Class(), ResArgs(R"("p1")")), "empty");
  EXPECT_THROW(TCmdResExport::Class()->Create(u"{\"exportpos\":\"x\"}"), std::exception);
}

TEST_F(ExportTest, ChaptersExportReportsTheLastChapter) {
  // Chapter "one" is packed, but "two" finds no files, and the answer is that of the last chapter:
  // "empty". The trailing "|" in "p1|p2|" adds no page.
  EXPECT_EQ(
      RunCmd(TCmdChaptersExport::Class(),
             ChapterArgs(R"([{"name":"one","page":"p1|p2|"},{"name":"two","page":"empty|none"}])")),
      "empty");
  // The .base64 file is kept here, whereas the resource export leaves it out. The earlier
  // chapter's package stays although the answer is "empty".
  EXPECT_THAT(
      EntryNames(P("out/one.mtbk")),
      UnorderedElementsAre("BK/p1/a.png", "BK/p1/a.png.base64", "BK/p1/sub/b.txt", "BK/p2/c.txt"));
  EXPECT_FALSE(fs::exists(P("out/two.mtbk")));

  // The reverse order: the first chapter has nothing to pack, the last one does, so the answer is
  // "true".
  EXPECT_EQ(RunCmd(TCmdChaptersExport::Class(),
                   ChapterArgs(R"([{"name":"two","page":"none"},{"name":"three","page":"p3"}])")),
            "true");
  EXPECT_THAT(EntryNames(P("out/three.mtbk")), ElementsAre("BK/p3/d.txt"));

  // Two chapters of one name would share the same output file; the list is rejected in Create,
  // before anything is packed.
  EXPECT_THROW(TCmdChaptersExport::Class()->Create(platform::Utf8ToUtf16(
                   ChapterArgs(R"([{"name":"a","page":"p1"},{"name":"a","page":"p2"}])"))),
               std::exception);
}

// ---- dialogs ---------------------------------------------------------------------------------

class DialogCmdTest : public tvtest::TempDirTest {
 protected:
  // HOME points at the temp folder, so the Desktop folder made below is the one the dialogs start
  // in.
  DialogCmdTest() : home_("HOME", dir_.path()), host_(dir_ / "host") {
    unsetenv("VANTREL_DIALOG_ANSWER");
    fs::create_directories(dir_ / "Desktop");
    fs::create_directories(host_.bin_dir());
    fs::create_directories(dir_ / "pick");
    for (const char* name : {"a.png", "b \"q\".png", "c.png", "lesson.mtbk"})
      tvtest::WriteFile(dir_ / "pick" + "/" + name, "x");
    // The history belongs to the process, not to the fixture, so entries from earlier tests are
    // dropped here.
    platform::ClearFileDialogHistory();
  }
  // The policy holds `this` and writes to asked_. It is removed in the destructor body, before the
  // members are destroyed.
  ~DialogCmdTest() override { platform::SetFileDialogPolicy(nullptr); }
  // Answers every dialog with `paths` and keeps what it was asked.
  void Answer(std::vector<std::string> paths) {
    // `paths` is captured by copy because the policy is called after Answer has returned. A new
    // answer does not clear asked_, so later checks look at back().
    platform::SetFileDialogPolicy([this, paths](const platform::FileDialogRequest& r) {
      asked_.push_back(r);
      return paths;
    });
  }
  static std::string Cwd() {
    char buffer[PATH_MAX];
    // getcwd returns the path without a final "/". It is added so that the result can be compared
    // with bin_dir().
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) + "/" : "";
  }
  tvtest::ScopedEnv home_;
  tvtest::ScopedHost host_;
  std::vector<platform::FileDialogRequest> asked_;
};

TEST_F(DialogCmdTest, OpenDialogReturnsThePickedFilesAndRemembersTheirFolder) {
  const std::string pick = dir_ / "pick";
  Answer({pick + "/a.png", pick + "/b \"q\".png", pick + "/c.png"});
  const std::string json = RunCmd(TCmdOpenDialog::Class(), R"({"filter":"Images|*.png|All|*.*"})");
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError()) << json;
  std::vector<std::string> paths;
  for (const auto& p : doc["result"].GetArray()) paths.push_back(p.GetString());
  EXPECT_THAT(paths, ElementsAre(pick + "/a.png", pick + "/b \"q\".png", pick + "/c.png"));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].kind, platform::FileDialogKind::kOpen);
  EXPECT_EQ(asked_[0].title, "选择要打开的文件");
  EXPECT_EQ(asked_[0].filter, "Images|*.png|All|*.*");
  EXPECT_EQ(asked_[0].initial_dir, dir_ / "Desktop");
  EXPECT_TRUE(asked_[0].multi_select);
  // After several files the folder is remembered without a final "/"; after a single file, as
  // further down, it ends with one. Code using LastOpenDir has to cope with both.
  EXPECT_EQ(platform::Utf16ToUtf8(taskverbs::LastOpenDir()), pick);
  // After the dialog the working directory is the program's own folder, not the one the files were
  // picked from.
  EXPECT_EQ(Cwd(), host_.bin_dir());

  // The next dialog starts in that folder; one file gives a one-element array.
  Answer({pick + "/c.png"});
  EXPECT_EQ(RunCmd(TCmdOpenDialog::Class(), R"({"filter":"All|*.*"})"),
            "{\"result\":[\"" + pick + "/c.png\"]}");
  // The request was recorded before this pick was remembered, so it still shows the folder from
  // the previous dialog, without the "/".
  EXPECT_EQ(asked_.back().initial_dir, pick);
  EXPECT_EQ(platform::Utf16ToUtf8(taskverbs::LastOpenDir()), pick + "/");

  Answer({});
  // A cancelled dialog answers with an empty text, not with JSON holding an empty array, so the
  // caller must test for that before parsing.
  EXPECT_EQ(RunCmd(TCmdOpenDialog::Class(), R"({"filter":"All|*.*"})"), "");
  EXPECT_THROW(TCmdOpenDialog::Class()->Create(u"{}"), std::exception);
}

// Every character but NUL may stand in a picked name: what was picked comes back as it was,
// and the remembered folder is the one it came from, whether one file was picked or several.
TEST_F(DialogCmdTest, OpenDialogReturnsNamesWithQuestionMarksSpacesAndChineseAsPicked) {
  const std::string folder = dir_ / "选 ?中";
  fs::create_directories(folder);
  // The names put "?" in the middle, alone, and next to spaces, one of them right before the
  // extension, so a "?" or space used as a separator between paths would show up.
  const std::vector<std::string> names = {"what?.wav", "?", "a b?c .wav", "录音 一.wav"};
  for (const std::string& name : names) tvtest::WriteFile(folder + "/" + name, "x");
  struct Case {
    std::vector<std::string> picked;
    std::string remembered;
  } cases[] = {
      {{folder + "/what?.wav"}, folder + "/"},
      {{folder + "/?"}, folder + "/"},
      {{folder + "/what?.wav", folder + "/?", folder + "/a b?c .wav", folder + "/录音 一.wav"},
       folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked.size());
    Answer(c.picked);
    const std::string json = RunCmd(TCmdOpenDialog::Class(), R"({"filter":"All|*.*"})");
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError()) << json;
    std::vector<std::string> paths;
    for (const auto& p : doc["result"].GetArray()) paths.push_back(p.GetString());
    EXPECT_EQ(paths, c.picked);
    EXPECT_EQ(platform::Utf16ToUtf8(taskverbs::LastOpenDir()), c.remembered);
  }
}

TEST_F(DialogCmdTest, PackageDialogs) {
  const std::string pick = dir_ / "pick";
  Answer({pick + "/lesson.mtbk"});
  // The argument plays no part: title and filter are fixed. The picked path comes back as plain
  // text, not wrapped in JSON as with the open dialog.
  EXPECT_EQ(RunCmd(TCmdResImport::Class(), "ignored"), pick + "/lesson.mtbk");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].title, "选择授课文件位置");
  EXPECT_EQ(asked_[0].filter, "mtbk file only|*.mtbk");
  EXPECT_EQ(asked_[0].initial_dir, dir_ / "Desktop");
  EXPECT_FALSE(asked_[0].multi_select);
  EXPECT_EQ(Cwd(), host_.bin_dir());

  // Save: a new file in an existing folder, the extension added.
  Answer({pick + "/new"});
  // The argument is only the suggested name; the result is the path the user chose, with ".mtbk"
  // added. The file need not exist yet.
  EXPECT_EQ(RunCmd(TCmdSaveAsDlg::Class(), "my lesson"), pick + "/new.mtbk");
  EXPECT_EQ(asked_.back().kind, platform::FileDialogKind::kSave);
  EXPECT_EQ(asked_.back().file_name, "my lesson");
  EXPECT_EQ(asked_.back().title, "另存为");
  EXPECT_EQ(asked_.back().default_ext, "mtbk");

  Answer({});
  EXPECT_EQ(RunCmd(TCmdResImport::Class(), ""), "");
  EXPECT_EQ(RunCmd(TCmdSaveAsDlg::Class(), "x"), "");
  // Only an existing package can be imported.
  Answer({pick + "/absent.mtbk"});
  // A path that does not exist gives the same empty text as a cancelled dialog.
  EXPECT_EQ(RunCmd(TCmdResImport::Class(), ""), "");
}

TEST_F(DialogCmdTest, FolderDialogFromTheEnvironment) {
  // No policy is set in this test, so the dialog takes its answer from the variable. For the same
  // reason asked_ stays empty, and the title is read from the dialog history.
  tvtest::ScopedEnv answer("VANTREL_DIALOG_ANSWER", dir_ / "pick");
  EXPECT_EQ(RunCmd(TCmdOpenDirSelect::Class(), "选择文件夹"), dir_ / "pick");
  EXPECT_EQ(platform::FileDialogHistory().back().request.title, "选择文件夹");
  // An empty answer stands for a cancelled dialog.
  setenv("VANTREL_DIALOG_ANSWER", "", 1);
  EXPECT_EQ(RunCmd(TCmdOpenDirSelect::Class(), "t"), "");
}

// ---- registry --------------------------------------------------------------------------------

class RegistryCmdTest : public tvtest::TempDirTest {
 protected:
  RegistryCmdTest() : registry_("VANTREL_REGISTRY", dir_ / "registry") {
    // registry_ is already initialised when this body runs, so the seeded values go to the
    // registry in the temp folder.
    platform::RegSeedReadOnly(platform::RegRoot::kClassesRoot, "Vantrel.Book\\shell\\open", "path",
                              "/opt/kelm book");
    platform::RegSeedReadOnlyDword(platform::RegRoot::kClassesRoot, "Vantrel.Book", "n", 7);
  }
  tvtest::ScopedEnv registry_;
};

TEST_F(RegistryCmdTest, ReadsTextValuesBelowClassesRoot) {
  // Key paths accept "/" and "\", and the case of key and value names is ignored. A missing key or
  // value, or an argument without exactly two items, gives an empty text instead of an exception.
  const std::pair<const char*, const char*> cases[] = {
      {"Vantrel.Book/shell/open|path", "/opt/kelm book"},
      {"vantrel.book\\SHELL\\open|PATH", "/opt/kelm book"},
      {"Vantrel.Book/shell/open|missing", ""},
      {"No.Such.Key|path", ""},
      {"Vantrel.Book/shell/open|path|extra", ""},
      {"Vantrel.Book/shell/open", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunCmd(TCmdReadRegistry::Class(), c.first), c.second) << c.first;
  // "n" exists but holds a number. That throws, unlike a missing value, which reads as an empty
  // text.
  EXPECT_THROW(RunCmd(TCmdReadRegistry::Class(), "Vantrel.Book|n"), std::exception);
}

// ---- camera and screen-shot callbacks --------------------------------------------------------

TEST(CameraCallbackTest, EventsCarryThePicturePath) {
  tvtest::EventLog log;
  // The command's own result is empty; the path reaches the page only through the hook. The second
  // item, "snapview", becomes the event name.
  EXPECT_EQ(RunCmd(TCmdSnapviewCallback::Class(), "C:\\pics\\a 1.jpg|snapview", log.Hook()), "");
  EXPECT_EQ(RunCmd(TCmdScreenShotCallBack::Class(), "C:\\shots\\s.png", log.Hook()), "");
  // The two commands write the path differently. For snapview each "\" becomes "\/", as in
  // C:\/pics; for the screenshot it is doubled, as in C:\\shots. The quotes in the event text are
  // themselves escaped.
  EXPECT_THAT(log.Events(),
              ElementsAre(R"({\"evt\":\"snapview\",\"data\":\"C:\/pics\/a 1.jpg\"})",
                          R"({\"evt\":\"screenshot\",\"data\":\"C:\\shots\\s.png\"})"));
  // Both items are required, so a path without an event name throws even with a hook in place.
  EXPECT_THROW(RunCmd(TCmdSnapviewCallback::Class(), "only a path", log.Hook()), std::exception);
  EXPECT_EQ(RunCmd(TCmdSnapviewCallback::Class(), "a|b"), "");  // no hook: dropped
}

}  // namespace
