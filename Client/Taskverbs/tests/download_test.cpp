// Downloads: the callbacks and the registry, package extraction, and the whole road with
// the download tool fetching from a loopback HTTP server and reporting through a real hub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "fake_host.h"
#include "hub_testkit.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "suite_dir.h"
#include "test_data.h"
#include "test_hosts.h"
#include "test_support.h"
#include "uCmdGlobalVariables.h"
#include "uCommUtil.h"
#include "uDownloadCallbackCmd.h"
#include "uDownloadCmd.h"
#include "uSqliteService.h"

namespace {

using taskverbs::FromUtf8;
using taskverbs::TCmdBase;
using taskverbs::TCmdClassType;
using taskverbs::ToUtf8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using tvtest::WaitUntil;

using tvtest::MakeZip;
using tvtest::Sql;

std::string Query(const std::string& db, const std::string& sql) {
  // Connect and OpenSql stay under one lock, so other work that takes it cannot switch the shared
  // connection between them.
  std::lock_guard<std::recursive_mutex> lock(taskverbs::GDbLock());
  EXPECT_TRUE(taskverbs::GSqliteDb().Connect(FromUtf8(db)));
  return ToUtf8(taskverbs::GSqliteDb().OpenSql(FromUtf8(sql)));
}

// No column is unique, so a record stored twice would appear as two rows in the queries.
const char kBooksTables[] =
    "create table Books(id, title, file, thumbnail, publisher, grade, subject, volumn,"
    " bookCode, license, isNew, showOrder, userId, downloadDate, fileSize);"
    "create table Resources(id, title, file, thumbnail, grade, subject, volumn, unit, course,"
    " description, bookCode, category, extension, fileSize, downloadDate, reserve1, reserve2)";

class DownloadTest : public tvtest::TempDirTest {
 protected:
  // The host gets a folder of its own below the temporary directory, apart from the database and
  // the packages the tests write.
  DownloadTest() : host_(dir_ / "host"), db_(dir_ / "books.db") {
    taskverbs::GSqliteDb().DisConnect();
    Sql(db_, kBooksTables);
  }
  ~DownloadTest() override { taskverbs::GSqliteDb().DisConnect(); }

  std::string Exec(TCmdClassType cls, const std::string& args) {
    std::unique_ptr<TCmdBase> cmd(cls->Create(FromUtf8(args)));
    // Attached before Execute, so events raised while the command runs are not lost. The log
    // belongs to the fixture and outlives the command.
    cmd->SetOnInvokeScriptEvent(events_.Hook());
    std::string result = ToUtf8(cmd->Execute());
    EXPECT_FALSE(cmd->IsInCmd());
    return result;
  }
  // Puts an item into the registry as a started download would, but without a tool, so callbacks
  // for this id are accepted.
  void Register(const std::string& id, const std::string& file, const std::string& raw) {
    auto item = std::make_unique<taskverbs::TDownloadItem>();
    item->Id = FromUtf8(id);
    item->FileSaveName = FromUtf8(file);
    item->Title = u"Title";
    item->DbPath = FromUtf8(db_);
    item->RawData = FromUtf8(raw);
    // The key is copied out first because the next line gives the item away; reading item->Id in
    // the same call could happen after the move.
    const std::u16string key = item->Id;
    taskverbs::TCmdGlobalVariables().AddDownloadItem(key, std::move(item));
  }

  tvtest::ScopedHost host_;
  std::string db_;
  tvtest::EventLog events_;
};

const char kResourceRaw[] =
    R"({"id":"r1","description":"d","keywords":"k","unit":"u","course":"c","category":"v",)"
    R"("extension":"mp4","fileSize":"9"})";

TEST_F(DownloadTest, ProgressReportsBecomeEventsUnlessStale) {
  // The callback's argument has parts separated by bars: the second is the id, the third the
  // percentage, the fourth the source page and the fifth the handler. Percentages are divided by
  // 100, so 10 becomes 0.1.
  Register("r1", "res/a.mp4", kResourceRaw);
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|r1|10|page|123");
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|r1|5|page|123");  // stale
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|r1|20|page|123");
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|r1|30|page");       // four items
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|other|50|page|1");  // not registered
  // A failure gets through although -1 is below the 20 reported before, so the stale check does
  // not apply to it.
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|r1|-1|page|123");
  // Six calls give three events. The backslashes belong to the event text, whose quotes are
  // already escaped for use inside a script string.
  EXPECT_THAT(
      events_.Events(),
      ElementsAre(
          R"({\"evt\":\"file_download\",\"data\":{\"id\":\"r1\",\"sourcepage\":\"page\",\"progress\":\"0.1\"}})",
          R"({\"evt\":\"file_download\",\"data\":{\"id\":\"r1\",\"sourcepage\":\"page\",\"progress\":\"0.2\"}})",
          R"({\"evt\":\"file_download\",\"data\":{\"id\":\"r1\",\"sourcepage\":\"page\",\"progress\":\"-0.01\"}})"));
  // The item is still registered after the failure report, with the fifth part of the reports kept
  // as its handler.
  EXPECT_EQ(taskverbs::TCmdGlobalVariables().GetDownloadItem(u"r1")->DownloaderHandler, u"123");
  // Create accepts the text; the percentage is converted in Execute, which is where a word in its
  // place throws.
  std::unique_ptr<TCmdBase> bad(
      taskverbs::TCmdDownloadCallback::Class()->Create(u"x|r1|abc|page|123"));
  EXPECT_ANY_THROW(bad->Execute());
}

TEST_F(DownloadTest, CompletionRecordsTheResourceEvenAfterHigherProgress) {
  Register("r1", "res/a.mp4", kResourceRaw);
  // 100 percent would be 1, which is below 1.5 and so would count as stale. Completion is exempt
  // from that check and is reported as "2".
  taskverbs::TCmdGlobalVariables().SetCurrentProgress(u"r1", 1.5);
  Exec(taskverbs::TCmdDownloadCallback::Class(), "x|r1|100|page|123");
  EXPECT_THAT(
      events_.Events(),
      ElementsAre(std::string(R"({\"evt\":\"file_download\",\"data\":{\"file\":\"res\/a.mp4\",)") +
                  R"(\"thumbnail\":\"\",\"rawData\":{\"id\":\"r1\",\"description\":\"d\",)" +
                  R"(\"keywords\":\"k\",\"unit\":\"u\",\"course\":\"c\",\"category\":\"v\",)" +
                  R"(\"extension\":\"mp4\",\"fileSize\":\"9\"},\"id\":\"r1\",)" +
                  R"(\"sourcepage\":\"page\",\"progress\":\"2\"}})"));
  // Completion takes the item out of the registry, so a later report for the same id finds
  // nothing.
  EXPECT_FALSE(taskverbs::TCmdGlobalVariables().GetDownloadItem(u"r1"));
  // The row combines two sources: title and file come from the registered item, unit from its raw
  // record.
  EXPECT_EQ(Query(db_, "select id, title, file, unit from Resources"),
            R"({"data":[{"id":"r1","title":"Title","file":"res\/a.mp4","unit":"u"}]})");
}

TEST_F(DownloadTest, SecondCallbackRecordsBooks) {
  // Shaped like the data of a completion event, with progress "2" beside rawData. Nothing is
  // registered for b7: the database path and the title are taken from rawData.
  const std::string arg =
      R"({"id":"b7","progress":"2","sourcepage":"shelf","file":"books/a.book2","thumbnail":"t",)"
      R"("rawData":{"bookCode":"B7","dbpath":")" +
      db_ +
      R"(","title":"Physics","publisher":"P","grade":"8","subject":"s","volumn":"1",)"
      R"("license":"L","userId":"u","fileSize":"1"}})";
  Exec(taskverbs::TCmdDownloadCallback2::Class(), arg);
  EXPECT_EQ(Query(db_, "select id, title, bookCode from Books"),
            R"({"data":[{"id":"b7","title":"Physics","bookcode":"B7"}]})");
  EXPECT_TRUE(events_.Events().empty());
  // Not a completion: nothing.
  std::string not_done = arg;
  // Searches for the digit with its quotes, so the first match is the progress value. Old and new
  // text are both three characters long.
  not_done.replace(not_done.find("\"2\""), 3, "\"1\"");
  Exec(taskverbs::TCmdDownloadCallback2::Class(), not_done);
  // One argument lacks its members; the other replaces the 13 characters of the file path with one
  // that climbs out of the folder. Working on a copy leaves arg unchanged.
  for (const std::string& bad :
       {std::string(R"({"id":"b7"})"),
        std::string(arg).replace(arg.find("books/a.book2"), 13, "../../x.book2")}) {
    std::unique_ptr<TCmdBase> cmd(taskverbs::TCmdDownloadCallback2::Class()->Create(FromUtf8(bad)));
    EXPECT_ANY_THROW(cmd->Execute()) << bad;
  }
}

TEST_F(DownloadTest, ExtractionStaysInsideItsFolder) {
  const std::string zip = dir_ / "p.zip";
  // One good entry comes first and a folder last, with three paths between them that lead out: by
  // a leading "..", by climbing from inside a folder, and by an absolute path.
  MakeZip(zip, {{"book/ok.txt", "fine"},
                {"../evil.txt", "out"},
                {"book/../../evil2.txt", "out"},
                {"/tmp/abs-evil.txt", "out"},
                {"book/sub/", ""}});
  platform::CreateDirectories(dir_ / "target");
  // A refused entry makes the result false but does not stop the extraction: the file before the
  // bad entries and the folder after them are both there.
  EXPECT_FALSE(taskverbs::ExtractPackage(zip, dir_ / "target/"));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "target/book/ok.txt"), "fine");
  EXPECT_TRUE(platform::DirectoryExists(dir_ / "target/book/sub"));
  // From target, "../evil.txt" would land here; "book/../../evil2.txt" goes down one level and up
  // two, and would end in the same directory.
  EXPECT_FALSE(platform::FileExists(dir_ / "evil.txt"));
  EXPECT_FALSE(platform::FileExists(dir_ / "evil2.txt"));
  // A damaged package: false, nothing thrown.
  tvtest::WriteFile(dir_ / "bad.zip", "PK not really");
  EXPECT_FALSE(taskverbs::ExtractPackage(dir_ / "bad.zip", dir_ / "target/"));
}

TEST(DownloadNames, TextRoutines) {
  // The query goes before the last slash is looked for; otherwise the result would be "2".
  EXPECT_EQ(taskverbs::UrlFileName(u"http://h/a/b/pic.jpg?x=1/2"), u"pic.jpg");
  // A question mark at the very start does not count as the beginning of a query.
  EXPECT_EQ(taskverbs::UrlWithoutQuery(u"?abc"), u"?abc");
  // Here the query is not removed: the last dot of the whole text is the one in "1.2", so the
  // result is "2" and not "pdf".
  EXPECT_EQ(taskverbs::FileExtOf(u"http://h/f.pdf?v=1.2"), u"2");
  // The comma is dropped along with the characters that file systems reserve, while the dot stays.
  EXPECT_EQ(taskverbs::CleanFileName(u"a\\b/c:d*e?f\"g<h>i|j,k.l"), u"abcdefghijk.l");
  EXPECT_EQ(taskverbs::TrimChar(u"..a.b..", u'.'), u"a.b");
  // A backslash separates segments just as a slash does, and a single "." segment is refused like
  // "..". Empty text is refused here too, although the download command accepts an empty save
  // path.
  for (const char16_t* bad :
       {u"", u"/abs", u"\\abs", u"C:/x", u"a/../b", u"..", u"a\\..\\b", u"./a"})
    EXPECT_FALSE(taskverbs::IsSafeRelativePath(bad)) << ToUtf8(bad);
  // Dots are harmless inside a longer segment: "..x", "y.." and "...b" are ordinary names.
  for (const char16_t* good : {u"books", u"books/b1", u"a\\b", u"..x/y..", u"a/...b"})
    EXPECT_TRUE(taskverbs::IsSafeRelativePath(good)) << ToUtf8(good);
}

TEST_F(DownloadTest, UnsafeTargetsAreRefusedBeforeAnythingStarts) {
  // Left without braces so that each case can append its own save path.
  const std::string base =
      R"("file":"http://127.0.0.1:1/f.pdf","id":"u1","title":"t","thumbnail":"",)"
      R"("sourcepage":"p")";
  for (const std::string& bad :
       {"{" + base + R"(,"savepath":"../../outside"})", "{" + base + R"(,"savepath":"/tmp"})",
        "{" + base + R"(,"savepath":"C:/books"})",
        "{" + base +
            R"(,"savepath":"ok","moreparam":"1","filesavename":"..","thumbnailsavename":"t"})",
        std::string(R"({"id":"u1"})")}) {
    std::unique_ptr<TCmdBase> cmd(taskverbs::TCmdDownload::Class()->Create(FromUtf8(bad)));
    EXPECT_ANY_THROW(cmd->Execute()) << bad;
  }
  // The bad requests with a save path all used id u1, so its absence shows that they were refused
  // before the download was registered.
  EXPECT_FALSE(taskverbs::TCmdGlobalVariables().GetDownloadItem(u"u1"));
  // An empty save path is the module's folder itself (no tool here: only the registry).
  EXPECT_EQ(Exec(taskverbs::TCmdDownload::Class(), "{" + base + R"(,"savepath":""})"), "");
  const auto item = taskverbs::TCmdGlobalVariables().GetDownloadItem(u"u1");
  ASSERT_TRUE(item);
  // The name is built from the title "t" and the extension in the address; with an empty save path
  // no folder is put in front.
  EXPECT_EQ(ToUtf8(item->FileSaveName), "t.pdf");
}

TEST_F(DownloadTest, CancelEndsOnlyToolsTheModuleStarted) {
  // With no such download there is nothing to end, and that counts as success.
  EXPECT_EQ(Exec(taskverbs::TCmdCancelDownload::Class(), "nobody"), "true");
  Register("c1", "x/a.pdf", "{}");
  EXPECT_EQ(Exec(taskverbs::TCmdCancelDownload::Class(), "c1"), "false");  // no handler yet
  platform::ProcessHandle other;
  // A live process that the module did not start, standing for whatever a wrong handler might
  // name.
  ASSERT_TRUE(platform::CreateProcess("/bin/sleep", {"60"}, {}, &other));
  taskverbs::TCmdGlobalVariables().SetDownloaderHandler(u"c1", FromUtf8(std::to_string(other.pid)));
  // The handler is text that arrives with a report, so a matching process id alone must not be
  // enough to end a process.
  EXPECT_EQ(Exec(taskverbs::TCmdCancelDownload::Class(), "c1"), "false");
  EXPECT_TRUE(platform::IsProcessAlive(other.pid));
  // The test ends the process itself and waits for it, so it neither runs on for its minute nor
  // stays behind as a zombie.
  platform::TerminateProcess(other.pid);
  platform::WaitForProcess(other, 5000);
}

// ---- the whole road ----

class DownloadRoadTest : public DownloadTest {
 protected:
  // The order matters: the hub's port is known once it has started, and it has to be in the
  // environment before a command launches the tool, which inherits it.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    setenv("PZMC_PORT", std::to_string(hub_.port()).c_str(), 1);
    // The tool, where the module looks for it.
    platform::CreateDirectories(host_.bin_dir() + "tools");
    // A link puts the suite's own tool where the test host's module searches, without copying it.
    std::filesystem::create_symlink(vtest::SuiteDir() + "/plugins/62/bin/tools/fetchora",
                                    host_.bin_dir() + "tools/fetchora");
    // The page's end of the hub.
    ASSERT_TRUE(peer_.Start(hub_.url()));
    // Files.
    server_ = std::make_unique<tvtest::LoopbackHttpServer>();
  }
  // Takes things down in reverse order. This also runs when SetUp stopped early, and resetting an
  // empty server_ does nothing.
  void TearDown() override {
    server_.reset();
    peer_.Close();
    hub_.Stop();
  }

  // The data of the "downloadcallback" messages the page received.
  std::vector<std::string> Reports() {
    std::vector<std::string> reports;
    // Goes through all the messages again on each call, so repeated calls return a growing list in
    // order of arrival.
    for (const std::string& text : peer_.Texts()) {
      rapidjson::Document doc;
      doc.Parse(text.c_str());
      // Text that fails to parse leaves the document null, so the object check passes over it
      // along with messages for other actions.
      if (doc.IsObject() && doc.HasMember("action") && doc["action"] == "downloadcallback" &&
          doc.HasMember("data") && doc["data"].IsString())
        reports.push_back(doc["data"].GetString());
    }
    return reports;
  }
  // The reports' progress items so far, once one satisfies `last`.
  std::vector<std::string> WaitForReport(const std::function<bool(const std::string&)>& last) {
    std::vector<std::string> reports;
    // The third part of a report is its percentage. On a timeout the list gathered last is
    // returned without a match, so callers check what they got.
    WaitUntil([&] {
      reports = Reports();
      for (const auto& r : reports)
        if (last(taskverbs::ToUtf8(taskverbs::SplitText(FromUtf8(r), u"|")[2]))) return true;
      return false;
    });
    return reports;
  }
  std::string Url(const std::string& path) { return server_->Url(path); }

  pzmc_test::HubProcess hub_;
  tvtest::PagePeer peer_;
  std::unique_ptr<tvtest::LoopbackHttpServer> server_;
};

TEST_F(DownloadRoadTest, PackageFromTheBookLibrary) {
  const std::string zip = dir_ / "pkg.zip";
  // The long text file makes the size check after extraction meaningful: a truncated file would
  // not have 300000 bytes.
  MakeZip(zip, {{"b1/content.txt", std::string(300000, 'c')}, {"b1/img/a.png", "png"}});
  {
    // The server answers from other threads, so its state is filled under its lock.
    std::lock_guard<std::mutex> lock(server_->state().mu);
    server_->state().bodies["/files/pkg.mtbk"] = tvtest::ReadFile(zip);
    server_->state().bodies["/thumbs/cover.jpg"] = "jpeg";
  }
  // The book is already there with another license, so the later value must come from this
  // download.
  Sql(db_, "insert into Books(bookCode, license) values('B1', 'old')");
  // The title has dots and blanks at its ends and a colon inside, to show the cleaning: the
  // package is stored as "Algebra one.mtbk". The thumbnail's query must not get into its file name
  // either.
  const std::string arg = R"({"file":")" + Url("/files/pkg.mtbk") +
                          R"(","id":"d1","title":". Algebra: one .","thumbnail":")" +
                          Url("/thumbs/cover.jpg?size=2") +
                          R"(","savepath":"books/b1","sourcepage":"booklibres","dbpath":")" + db_ +
                          R"(","bookCode":"B1"})";
  EXPECT_EQ(Exec(taskverbs::TCmdDownload::Class(), arg), "");
  const std::string bin = host_.bin_dir();
  // The cover is there as soon as the command returns, before any report is awaited, both under
  // its own name and as thumbnail.jpg.
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/cover.jpg"), "jpeg");
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/thumbnail.jpg"), "jpeg");

  // The host hands every report of the tool to the module, in order.
  const auto reports = WaitForReport([](const std::string& p) { return p == "100" || p == "-1"; });
  ASSERT_FALSE(reports.empty());
  EXPECT_THAT(reports.back(), ::testing::StartsWith("fetchora|d1|100|booklibres|"));
  // The test plays the host's part here; until now the reports have reached the page and not the
  // module.
  for (const auto& report : reports) Exec(taskverbs::TCmdDownloadCallback::Class(), report);
  // The end of the extraction is awaited because its event may come after the last callback has
  // returned.
  ASSERT_TRUE(WaitUntil([&] {
    auto e = events_.Events();
    return !e.empty() && e.back().find("mtbkunzip_end") != std::string::npos;
  }));

  const auto events = events_.Events();
  // At least the completion and the two extraction events, which makes the indexes from the end
  // below valid.
  ASSERT_GE(events.size(), 3u);
  // Covers the events before the last three. Adding to i instead of subtracting from the unsigned
  // size avoids a wrap-around.
  for (size_t i = 0; i + 3 < events.size(); ++i)
    EXPECT_THAT(events[i], HasSubstr(R"(\"evt\":\"file_download\")"));
  const std::string& done = events[events.size() - 3];
  EXPECT_THAT(
      done, ::testing::StartsWith(
                R"({\"evt\":\"file_download\",\"data\":{\"file\":\"books\/b1\/Algebra one.mtbk\",)"
                R"(\"thumbnail\":\"books\/b1\/cover.jpg\",\"rawData\":{\"file\":)"));
  EXPECT_THAT(done,
              HasSubstr(R"(\"id\":\"d1\",\"sourcepage\":\"booklibres\",\"progress\":\"2\"}})"));
  EXPECT_EQ(events[events.size() - 2], R"({\"evt\":\"mtbkunzip_begin\",\"data\":\"Algebra one\"})");
  EXPECT_EQ(events.back(), R"({\"evt\":\"mtbkunzip_end\",\"data\":\"Algebra one\"})");

  // Extracted two levels above the package, the book's license is the download id.
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/content.txt").size(), 300000u);
  // The package lies in books/b1, so its entry b1/img/a.png is unpacked from books and ends up in
  // the same folder as the package.
  EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/img/a.png"), "png");
  EXPECT_EQ(Query(db_, "select license from Books where bookCode = 'B1'"),
            R"({"data":[{"license":"d1"}]})");
  // "0" after the end event: no extraction is under way any more.
  EXPECT_EQ(Exec(taskverbs::TCmdCheckUnzip::Class(), ""), "0");
  EXPECT_FALSE(taskverbs::TCmdGlobalVariables().GetDownloadItem(u"d1"));
}

// A package that is not whole: cut off where the server died, not matching the digest its
// answer states (framed by its length or in chunks), or no package at all (204). The tool
// reports a failure, the package that stood stays, and nothing is recorded or extracted.
TEST_F(DownloadRoadTest, APackageThatIsNotWholeIsNeitherStoredNorExtracted) {
  using Framing = tvtest::LoopbackHttpServer::Framing;
  const std::string zip = dir_ / "pkg.zip";
  MakeZip(zip, {{"b1/content.txt", std::string(300000, 'c')}});
  const std::string package = tvtest::ReadFile(zip);
  // A well-formed digest of other content, so the header can be read and the comparison is what
  // fails.
  const std::vector<std::pair<std::string, std::string>> wrong_digest = {
      {"Repr-Digest", "sha-256=:" + vtest::Sha256Base64("another package") + ":"}};
  const struct {
    const char* what;
    tvtest::LoopbackHttpServer::Reply reply;
  } cases[] = {
      {"cut inside a chunk", {200, package, "", 0, Framing::kChunkedCutInside}},
      {"by its length, digest does not match",
       {200, package, "", 0, Framing::kLength, wrong_digest}},
      {"in chunks, digest does not match", {200, package, "", 0, Framing::kChunked, wrong_digest}},
      {"no content", {204, "", ""}},
  };
  Sql(db_, "insert into Books(bookCode, license) values('B1', 'old')");
  const std::string bin = host_.bin_dir();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Messages from earlier cases stay in the page's list, so each case gets its own id, c1, c2
    // and so on, to pick its reports by.
    const std::string id = "c" + std::to_string(++n), path = "/files/" + id + ".mtbk";
    server_->SetReply(path, c.reply);
    // Written again for each case under the name the title leads to, so a download that replaced
    // it would change the text.
    tvtest::WriteFile(bin + "books/b1/Algebra.mtbk", "the package that stood");
    Exec(taskverbs::TCmdDownload::Class(),
         R"({"file":")" + Url(path) + R"(","id":")" + id +
             R"(","title":"Algebra","thumbnail":"","savepath":"books/b1",)"
             R"("sourcepage":"booklibres","dbpath":")" +
             db_ + R"(","bookCode":"B1"})");
    // This download's reports, up to its last.
    std::vector<std::string> reports;
    ASSERT_TRUE(WaitUntil([&] {
      reports.clear();
      for (const auto& r : Reports())
        if (r.rfind("fetchora|" + id + "|", 0) == 0) reports.push_back(r);
      // "fetchora|" is 9 characters, so for id c1 the bar after the id is at position 11.
      // Requiring the match there ties it to the percentage and not to a later part.
      for (const char* last : {"|100|", "|-1|"})
        if (!reports.empty() && reports.back().find(last) == id.size() + 9) return true;
      return false;
    }));
    EXPECT_THAT(reports.back(), ::testing::StartsWith("fetchora|" + id + "|-1|booklibres|"));
    for (const auto& report : reports) Exec(taskverbs::TCmdDownloadCallback::Class(), report);
    EXPECT_THAT(events_.Events().back(),
                HasSubstr(R"(\"id\":\")" + id +
                          R"(\",\"sourcepage\":\"booklibres\",\"progress\":\"-0.01\")"));
    // The log keeps the events of earlier cases, so this also catches an extraction that began
    // late.
    for (const auto& event : events_.Events())
      EXPECT_THAT(event, ::testing::Not(HasSubstr("mtbkunzip")));
    EXPECT_EQ(tvtest::ReadFile(bin + "books/b1/Algebra.mtbk"), "the package that stood");
    EXPECT_FALSE(platform::FileExists(bin + "books/b1/content.txt"));
    // Nothing half-received is left beside the package under the temporary name.
    EXPECT_FALSE(platform::FileExists(bin + "books/b1/Algebra.mtbk.part"));
    EXPECT_EQ(Query(db_, "select license from Books where bookCode = 'B1'"),
              R"({"data":[{"license":"old"}]})");
  }
}

TEST_F(DownloadRoadTest, FailedDownloadAndCancel) {
  // A file the server does not have: the tool reports -1.
  Exec(taskverbs::TCmdDownload::Class(),
       R"({"file":")" + Url("/missing.pdf") +
           R"(","id":"f1","title":"","thumbnail":"","savepath":"res","sourcepage":"p"})");
  auto reports = WaitForReport([](const std::string& p) { return p == "-1"; });
  ASSERT_FALSE(reports.empty());
  EXPECT_THAT(reports.back(), ::testing::StartsWith("fetchora|f1|-1|p|"));
  // Hands over just the last report, which is why exactly one event is expected.
  Exec(taskverbs::TCmdDownloadCallback::Class(), reports.back());
  EXPECT_THAT(
      events_.Events(),
      ElementsAre(
          R"({\"evt\":\"file_download\",\"data\":{\"id\":\"f1\",\"sourcepage\":\"p\",\"progress\":\"-0.01\"}})"));
  // With an empty title the file would be named after the id, so f1.pdf is the name to look for.
  EXPECT_FALSE(platform::FileExists(host_.bin_dir() + "res/f1.pdf"));

  // A download that hangs: cancelled through the handler its first report gave.
  Exec(
      taskverbs::TCmdDownload::Class(),
      R"({"file":")" + Url("/slow") +
          R"(","id":"s1","title":"Slow","thumbnail":"","savepath":"res","sourcepage":"p","extension":"bin"})");
  reports = WaitForReport([](const std::string& p) { return p == "0"; });
  std::string first;
  // The list still holds the reports of f1, so the report is chosen by its id and its 0.
  for (const auto& r : reports)
    if (r.rfind("fetchora|s1|0|", 0) == 0) first = r;
  ASSERT_FALSE(first.empty());
  // This stores the handler in the item; without it the cancel command would answer "false", as it
  // does for an item that has none.
  Exec(taskverbs::TCmdDownloadCallback::Class(), first);
  const auto item = taskverbs::TCmdGlobalVariables().GetDownloadItem(u"s1");
  ASSERT_TRUE(item);
  // The handler is the tool's process id as decimal text.
  const int pid = std::stoi(ToUtf8(item->DownloaderHandler));
  EXPECT_TRUE(platform::IsProcessAlive(pid));
  // This time the process is one the module started, so it may be ended.
  EXPECT_EQ(Exec(taskverbs::TCmdCancelDownload::Class(), "s1"), "true");
  // The process can outlive the command's answer for a moment, so its end is awaited.
  EXPECT_TRUE(WaitUntil([&] { return !platform::IsProcessAlive(pid); }));
  // A cancelled download leaves the registry, just as a completed one does.
  EXPECT_FALSE(taskverbs::TCmdGlobalVariables().GetDownloadItem(u"s1"));
}

}  // namespace
