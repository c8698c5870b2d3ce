// The update step against the real stand-in library and real programs: fakeprog copied in
// as "Nudgebox" and "upgrade/Renewo_new", answering with FAKEPROG_EXIT.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "UpdatePrograms.h"
#include "UpgradeStep.h"
#include "fakeprog_record.h"
#include "files.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace gantrel {
namespace trayupdate {
namespace {

namespace fs = std::filesystem;

// The updater's default registry hooks and the checks below meet at this key: UpdateAvailable()
// reads what start-up wrote here, and the last test writes here what IsUpdateAvailable() reads. A
// different spelling would make every such read report a missing value.
const char kTrayKey[] = "SOFTWARE\\vantrel\\Gantrel";

// Gives each test a private tray folder, registry, run folder, answer file and record folder, all
// below one temporary folder and announced through environment variables. A test installs the
// library and the programs it wants present, writes the library's answer, and only then runs an
// Updater built with Hooks(). Results are read back from the log, the registry, "upgrade.json" and
// the records the started programs left.
class UpdateTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"pztray-update"};
  void SetUp() override {
    dir_ = temp_.path();
    // Must come before the folders are made: with an empty path, dir_ + "/tray folder" would name
    // a folder at the file system's root.
    ASSERT_FALSE(temp_.path().empty());
    tray_ = dir_ + "/tray folder";  // a blank in the name, as installs have
    // Creates the tray folder as well, being its parent. InstallLibrary() and InstallProgram()
    // rely on both, since copy_file creates no folders.
    fs::create_directories(tray_ + "/upgrade");
    fs::create_directories(dir_ + "/run");
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("VANTREL_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("VANTREL_YAU_ANSWER", (dir_ + "/yau_answer.txt").c_str(), 1);
    setenv("FAKEPROG_RECORD", (dir_ + "/records").c_str(), 1);
    // Exit code 0 is the user's yes. Setting it here also undoes what an earlier test in the same
    // process left behind, so a test that needs a refusal sets its own value afterwards.
    setenv("FAKEPROG_EXIT", "0", 1);
  }

  // copy_file throws when the target exists, so a test can install the library, or a program of a
  // given name, only once.
  void InstallLibrary() { fs::copy_file(YAU_LIBRARY_PATH, tray_ + "/upgrade/libyau.so"); }
  void InstallProgram(const std::string& name) { fs::copy_file(FAKEPROG_PATH, tray_ + "/" + name); }
  // Opening the stream truncates the file, so a second call replaces the whole answer rather than
  // adding to it. The temporary stream is closed at the end of the statement, which puts the text
  // on disk before the library looks for it.
  void Answer(const std::string& lines) { std::ofstream(dir_ + "/yau_answer.txt") << lines; }

  // The real programs, with a count of the update client's starts.
  UpdateHooks Hooks() {
    // Hooks not set here stay empty and get the Updater's real defaults, so the prompt, the check
    // program and the registry are truly used. The lambdas hold this fixture's pointer, so an
    // Updater made from them must not outlive the test.
    UpdateHooks h;
    h.log = [this](int, const std::string& text) { log_.push_back(text); };
    h.start_updater = [this] {
      // Counted before the start is tried, so a start that fails counts too. That is how a missing
      // update client can show one try and no record.
      ++updater_starts_;
      return StartUpdater(tray_);
    };
    // Only this test's programs count: tests running side by side start their own copies.
    h.is_process_running = [this](const std::string& name) {
      // The Updater asks by the Windows name, such as "Verscout.exe", while the installed copy is
      // called "Verscout"; the name has to be translated before it can match a process path.
      std::string file = platform::NativeName(name);
      for (const auto& process : platform::ListProcesses())
        if (process.image_path == platform::JoinPath(tray_, file)) return true;
      return false;
    };
    return h;
  }
  // Compares only the start of each line, so a test can leave out details that follow, such as a
  // parser's message. A line shorter than the prefix does not match.
  bool Logged(const std::string& prefix) const {
    for (const auto& line : log_)
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  // Matches the whole file name without its folder: the program installed as "upgrade/Renewo_new"
  // is found as "Renewo_new".
  std::vector<fakeprog::Record> RecordsOf(const std::string& program) const {
    std::vector<fakeprog::Record> found;
    for (const auto& r : fakeprog::ReadRecords(dir_ + "/records"))
      if (fs::path(r.exe).filename() == program) found.push_back(r);
    return found;
  }
  // The update client is not waited for: its record shows up when it has run.
  bool WaitForRecordOf(const std::string& program) {
    return platform::PumpMessagesUntil([&] { return !RecordsOf(program).empty(); }, 20000);
  }
  // Gives -1 when the value cannot be read, which keeps "never written" apart from a written 0.
  // The outcome tests depend on this, as they expect an explicit 0 when there is no update.
  long UpdateAvailable() const {
    uint32_t value = 0;
    long rc = platform::RegQueryDword(platform::RegRoot::kCurrentUser, kTrayKey, "updateAvailable",
                                      &value);
    return rc == platform::ERROR_SUCCESS ? static_cast<long>(value) : -1;
  }

  std::string dir_, tray_;
  std::vector<std::string> log_;
  int updater_starts_ = 0;
};

// Has to stay on one line, because it is written as a single "update=" line of the answer file.
// The same bytes are later compared with "upgrade.json".
const char kOptionalUpdate[] =
    R"({"hasUpdate":true,"enforce":false,"version":"3.1.0","info":[{"version":"3.1.0","features":"faster"}]})";
const char kNoUpdate[] = R"({"hasUpdate":false,"enforce":false})";
const char kForcedUpdate[] =
    R"({"hasUpdate":true,"enforce":true,"version":"3.1.0","info":[{"version":"3.1.0","features":"fix"}]})";

// One start-up situation and what must come of it. Rows are filled by position and many neighbours
// are bools, so two swapped values still compile; check new rows against the column list below.
struct OutcomeCase {
  const char* name;
  bool library;        // upgrade/libyau.so present
  const char* answer;  // the update text
  bool nudgebox;       // the prompt present
  // Text for FAKEPROG_EXIT. "0" accepts; "-1" reaches the parent as a non-zero exit code and so
  // refuses.
  const char* prompt_exit;
  bool renewo;  // the update client present
  // expected
  bool quit;
  bool prompt_runs;
  // Looked at only when prompt_runs is true.
  bool forced_prompt;
  // Differs from renewo_runs in one case: the user accepted but the client is missing, so the
  // start is tried once and nothing runs.
  bool renewo_tried;  // StartUpdater called
  bool renewo_runs;
  long update_available;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutcomeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// UpdateTest derives from the plain Test class, so the parameter interface has to be added for
// TEST_P and GetParam() to work.
class UpgradeOutcomeTest : public UpdateTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Runs the start-up step once per row and checks every trace it leaves. In "ForcedRefused" the
// prompt gets "force" and exits non-zero, so the step returns true, the client is started 0 times
// and "updateAvailable" is 1. "OptionalRefused" differs in that the prompt gets no argument and
// the step returns false.
TEST_P(UpgradeOutcomeTest, FollowsTheUsersAnswer) {
  const OutcomeCase& c = GetParam();
  if (c.library) InstallLibrary();
  Answer(std::string("update=") + c.answer + "\n");
  if (c.nudgebox) InstallProgram("Nudgebox");
  if (c.renewo) InstallProgram("upgrade/Renewo_new");
  // Must be set before UpgradeProcess(), because the prompt inherits the environment at its start.
  setenv("FAKEPROG_EXIT", c.prompt_exit, 1);

  Updater updater(tray_, Hooks());
  EXPECT_EQ(updater.UpgradeProcess(), c.quit);

  auto prompts = RecordsOf("Nudgebox");
  // An assertion rather than an expectation, since prompts[0] is read next and would be out of
  // range if the prompt had not run.
  ASSERT_EQ(prompts.size(), c.prompt_runs ? 1u : 0u);
  if (c.prompt_runs) {
    EXPECT_EQ(prompts[0].args(),
              c.forced_prompt ? std::vector<std::string>{"force"} : std::vector<std::string>{});
    EXPECT_EQ(fs::path(prompts[0].cwd), fs::path(tray_));
    EXPECT_EQ(vtest::ReadFile(tray_ + "/upgrade.json"), c.answer);
  }
  // Can be checked without waiting: the count rises inside UpgradeProcess(), whereas the client's
  // record appears only once that separate process has run.
  EXPECT_EQ(updater_starts_, c.renewo_tried ? 1 : 0);
  if (c.renewo_runs) {
    ASSERT_TRUE(WaitForRecordOf("Renewo_new"));
    auto runs = RecordsOf("Renewo_new");
    EXPECT_TRUE(runs[0].args().empty());
    EXPECT_EQ(fs::path(runs[0].cwd), fs::path(tray_));
  }
  EXPECT_EQ(UpdateAvailable(), c.update_available);
}

// Columns: library, answer, prompt present, prompt's exit code, update client present;
// then quit, prompt runs, forced prompt, update client tried, update client ran,
// "updateAvailable".
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpgradeOutcomeTest,
    ::testing::Values(OutcomeCase{"NoUpdate", true, kNoUpdate, true, "0", true, false, false, false,
                                  false, false, 0},
                      OutcomeCase{"OptionalAccepted", true, kOptionalUpdate, true, "0", true, true,
                                  true, false, true, true, 1},
                      OutcomeCase{"OptionalRefused", true, kOptionalUpdate, true, "-1", true, false,
                                  true, false, false, false, 1},
                      OutcomeCase{"ForcedAccepted", true, kForcedUpdate, true, "0", true, true,
                                  true, true, true, true, 1},
                      OutcomeCase{"ForcedRefused", true, kForcedUpdate, true, "-1", true, true,
                                  true, true, false, false, 1},
                      // No prompt, no yes: the update is not started, whether optional or forced;
                      // a forced one ends the tray as a refusal does.
                      OutcomeCase{"OptionalPromptMissing", true, kOptionalUpdate, false, "0", true,
                                  false, false, false, false, false, 1},
                      OutcomeCase{"ForcedPromptMissing", true, kForcedUpdate, false, "0", true,
                                  true, false, false, false, false, 1},
                      // Accepted, but the update client is not there: the tray goes on rather than
                      // end for nothing.
                      OutcomeCase{"AcceptedUpdaterMissing", true, kOptionalUpdate, true, "0", false,
                                  false, true, false, true, false, 1},
                      OutcomeCase{"LibraryMissing", false, kOptionalUpdate, true, "0", true, false,
                                  false, false, false, false, 0}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// "upgrade.json" replaces only a regular file of its own: a planted link is neither followed
// nor replaced, a FIFO neither stalls the step nor is opened, and the step goes on to the
// prompt.
TEST_F(UpdateTest, TheUpdateRecordIsWrittenOnlyAsAFileOfItsOwn) {
  InstallLibrary();
  InstallProgram("Nudgebox");
  Answer(std::string("update=") + kOptionalUpdate + "\n");
  // A non-zero exit refuses the optional update, so UpgradeProcess() returns false below and the
  // same setup can be used for each row without starting the update client.
  setenv("FAKEPROG_EXIT", "1", 1);
  const std::string record = tray_ + "/upgrade.json", victim = dir_ + "/victim.txt";
  struct Row {
    const char* what;
    std::function<void()> plant;
    // The type the path must still have after the step. A regular file here would mean the planted
    // entry had been replaced.
    fs::file_type stays;
  } rows[] = {
      {"a link to another file", [&] { fs::create_symlink(victim, record); },
       fs::file_type::symlink},
      {"a link to no file yet", [&] { fs::create_symlink(dir_ + "/absent.txt", record); },
       fs::file_type::symlink},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }, fs::file_type::fifo},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Removes the planted entry itself, not a link's target. Without this the next symlink or
    // mkfifo would fail on the existing name; in the first round there is nothing to remove, which
    // is no error.
    fs::remove(record);
    vtest::WriteFile(victim, "victim");
    row.plant();
    // Cleared so that the "cannot write" line found below must come from this round.
    log_.clear();
    Updater updater(tray_, Hooks());
    EXPECT_FALSE(updater.UpgradeProcess());
    // symlink_status looks at the link itself. fs::status would follow it and report the type of
    // the target.
    EXPECT_EQ(fs::symlink_status(record).type(), row.stays);
    EXPECT_EQ(vtest::ReadFile(victim), "victim");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir_ + "/absent.txt"));
    EXPECT_TRUE(Logged("cannot write " + record));
    // Records pile up over the rounds, and &row - rows is the row's index from 0, so the expected
    // totals are 1, 2 and 3: one prompt more each time, despite the failed write.
    EXPECT_EQ(RecordsOf("Nudgebox").size(), &row - rows + 1u);
  }
}

TEST_F(UpdateTest, LibraryMissingIsLoggedAndAnswersMinusOne) {
  Updater updater(tray_, Hooks());
  // A marker value: a failed call must leave the caller's string alone.
  std::string version = "kept";
  EXPECT_EQ(updater.LoadCurrentVersion(&version), kYauNotLoaded);
  EXPECT_EQ(version, "kept");
  EXPECT_TRUE(Logged("load yau.dll error!"));
  // Both start as true so that a failing call that reset them to false would be noticed.
  bool enforce = true, has_update = true;
  EXPECT_EQ(updater.QueryUpgradeInfo(&enforce, &has_update), kYauNotLoaded);
  EXPECT_TRUE(enforce);
  EXPECT_TRUE(has_update);
}

TEST_F(UpdateTest, CurrentVersionAndLibraryCodes) {
  InstallLibrary();
  Answer("version=3.0.2.7\n");
  Updater updater(tray_, Hooks());
  std::string version;
  EXPECT_EQ(updater.LoadCurrentVersion(&version), 0);
  EXPECT_EQ(version, "3.0.2.7");
  EXPECT_TRUE(Logged("Current version number is: 3.0.2.7"));

  // Replaces the earlier answer, so the version line is gone and both functions now return codes
  // of their own: 7 for the version and 5 for the update text. The codes must come through
  // unchanged, and with a code other than 0 no "upgrade.json" may appear.
  Answer("version_result=7\ncheck_result=5\n");
  version = "kept";
  EXPECT_EQ(updater.LoadCurrentVersion(&version), 7);
  EXPECT_EQ(version, "kept");
  bool enforce = false, has_update = false;
  EXPECT_EQ(updater.QueryUpgradeInfo(&enforce, &has_update), 5);
  EXPECT_FALSE(fs::exists(tray_ + "/upgrade.json"));
}

// The library's strings are GBK: the record is read all the same, and "upgrade.json" keeps
// the library's own bytes.
TEST_F(UpdateTest, AGbkRecordIsReadAndPassedOnAsItCame) {
  InstallLibrary();
  // The literal is UTF-8 in this source; converting it yields the bytes the library would hand
  // over.
  const std::string record = platform::Utf8ToAnsi(
      R"({"hasUpdate":true,"enforce":true,"version":"2.1 正式版","info":[{"version":"2.1 正式版","features":"新的批注"}]})");
  Answer("update=" + record + "\n");
  Updater updater(tray_, Hooks());
  bool enforce = false, has_update = false;
  EXPECT_EQ(updater.QueryUpgradeInfo(&enforce, &has_update), 0);
  EXPECT_TRUE(has_update);
  EXPECT_TRUE(enforce);
  // Compared with the converted bytes, so a file rewritten as UTF-8 would fail even though its
  // JSON meant the same.
  EXPECT_EQ(vtest::ReadFile(tray_ + "/upgrade.json"), record);
}

// An update text that cannot be used, with the log line it must cause. The two prefixes tell the
// stages apart: "parse upgrade json format: " for text that is not JSON, "parse upgrade json: "
// for valid JSON with a wrong or missing member.
struct BadInfoCase {
  const char* name;
  const char* answer;
  const char* logged;
  // True only for "EnforceMissing": hasUpdate was already read as true, and the file is written
  // before the missing enforce is noticed.
  bool upgrade_json_written;
};

void PrintTo(const BadInfoCase& c, std::ostream* os) { *os << c.name; }

class BadUpgradeInfoTest : public UpdateTest, public ::testing::WithParamInterface<BadInfoCase> {};

// Queries once directly for the code, log and file, then runs the start-up step, which meets the
// same text again and must neither ask the user nor end the tray.
TEST_P(BadUpgradeInfoTest, IsAReadErrorAndStartUpGoesOn) {
  const BadInfoCase& c = GetParam();
  InstallLibrary();
  InstallProgram("Nudgebox");
  Answer(std::string("update=") + c.answer + "\n");
  Updater updater(tray_, Hooks());
  bool enforce = false, has_update = false;
  EXPECT_EQ(updater.QueryUpgradeInfo(&enforce, &has_update), kUpgradeInfoBad);
  EXPECT_TRUE(Logged(c.logged));
  EXPECT_EQ(fs::exists(tray_ + "/upgrade.json"), c.upgrade_json_written);
  EXPECT_FALSE(updater.UpgradeProcess());
  EXPECT_TRUE(RecordsOf("Nudgebox").empty());
  // 0 and not -1: start-up writes the value even when the text could not be read.
  EXPECT_EQ(UpdateAvailable(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BadTexts, BadUpgradeInfoTest,
    ::testing::Values(
        BadInfoCase{"NotJson", "hasUpdate: yes", "parse upgrade json format: ", false},
        BadInfoCase{"Empty", "", "parse upgrade json format: ", false},
        BadInfoCase{"NoHasUpdate", R"({"enforce":false})", "parse upgrade json: ", false},
        BadInfoCase{"HasUpdateNotBoolean", R"({"hasUpdate":"soon","enforce":false})",
                    "parse upgrade json: ", false},
        BadInfoCase{"EnforceMissing", R"({"hasUpdate":true})", "parse upgrade json: ", true},
        BadInfoCase{"TopLevelArray", R"([true,false])", "parse upgrade json: ", false}),
    [](const ::testing::TestParamInfo<BadInfoCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, NumbersOneAndZeroCountAsBooleans) {
  InstallLibrary();
  Answer(R"(update={"hasUpdate":1,"enforce":0})"
         "\n");
  Updater updater(tray_, Hooks());
  // Each starts as the opposite of the expected result, so the checks pass only if both were
  // really assigned.
  bool enforce = true, has_update = false;
  EXPECT_EQ(updater.QueryUpgradeInfo(&enforce, &has_update), 0);
  EXPECT_TRUE(has_update);
  EXPECT_FALSE(enforce);
}

TEST_F(UpdateTest, ATextTooLongForTheBufferIsRefusedByTheLibrary) {
  InstallLibrary();
  // Apart from its 1100 characters of padding this is a valid answer, so length is the only reason
  // left for the call to fail.
  Answer("update={\"hasUpdate\":false,\"enforce\":false,\"pad\":\"" + std::string(1100, 'x') +
         "\"}\n");
  Updater updater(tray_, Hooks());
  bool enforce = false, has_update = false;
  EXPECT_NE(updater.QueryUpgradeInfo(&enforce, &has_update), 0);
}

// The manual check: Verscout's answer decides; at most one check runs at a time.
struct CheckCase {
  const char* name;
  bool verscout;  // present
  const char* exit;
  bool renewo_runs;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckUpdateTest : public UpdateTest, public ::testing::WithParamInterface<CheckCase> {};

// CheckUpdateNow() returns true in all three rows, also for a refusal and for a missing check
// program, so its result does not say whether an update was started. Only the row with exit code 0
// from a present "Verscout" raises the start count to 1.
TEST_P(CheckUpdateTest, StartsTheUpdaterOnlyOnYes) {
  const CheckCase& c = GetParam();
  if (c.verscout) InstallProgram("Verscout");
  InstallProgram("upgrade/Renewo_new");
  setenv("FAKEPROG_EXIT", c.exit, 1);
  Updater updater(tray_, Hooks());
  EXPECT_TRUE(updater.CheckUpdateNow());  // the caller then sends "canupgrade"
  EXPECT_EQ(RecordsOf("Verscout").size(), c.verscout ? 1u : 0u);
  EXPECT_EQ(updater_starts_, c.renewo_runs ? 1 : 0);
  if (c.renewo_runs) {
    EXPECT_TRUE(WaitForRecordOf("Renewo_new"));
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, CheckUpdateTest,
                         ::testing::Values(CheckCase{"Accepted", true, "0", true},
                                           CheckCase{"Refused", true, "-1", false},
                                           CheckCase{"CheckProgramMissing", false, "0", false}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(UpdateTest, ConcurrentRequestsStartOneCheck) {
  // "entered" reports that the first check is inside the hook; "release" keeps it there until the
  // second request has been turned away.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // A plain int is enough: the first increment comes before entered.set_value(), and the next one
  // only after the thread has been joined.
  int runs = 0;
  UpdateHooks hooks = Hooks();
  // Rules out the running-program test as a reason to refuse, leaving only the Updater's own guard
  // against a second check.
  hooks.is_process_running = [](const std::string&) { return false; };
  hooks.run_verscout = [&](int* accepted) {
    // Only the first run signals and waits. A second entered.set_value() in the later run would
    // throw std::future_error.
    if (++runs == 1) {
      entered.set_value();
      released.wait();
    }
    *accepted = 0;
    return true;
  };
  Updater updater(tray_, hooks);
  std::thread menu([&] { EXPECT_TRUE(updater.CheckUpdateNow()); });
  // Without this wait the main thread's request could get in first. It would then block in the
  // hook, and release.set_value() below would never be reached.
  entered.get_future().wait();
  EXPECT_FALSE(updater.CheckUpdateNow());  // "chkupdate" while the menu's check runs
  release.set_value();
  // Joined before the last request, so the first check has surely ended and that request cannot be
  // refused because of it.
  menu.join();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(updater.CheckUpdateNow());  // and a later request runs again
  EXPECT_EQ(runs, 2);
}

// The check's log is its standard error: each of its lines joins the caller's log at the level
// it names, so the version number stays in the tray's log, off a person's terminal, while an
// error reaches both.
TEST_F(UpdateTest, TheChecksLinesJoinTheCallersLogAtTheirLevels) {
  // A shell script takes the place of the check program, as the test needs exact text on standard
  // error. run_verscout is left empty, so the default that really starts the program and reads its
  // output is what runs.
  const std::string check = tray_ + "/Verscout";
  ASSERT_TRUE(vtest::WriteFile(
      check,
      "#!/bin/sh\n"
      "echo '- 2026-12-16 01:02:03.004 INFO: Current version number is: 1.0.0.0' >&2\n"
      "echo '- 2026-12-16 01:02:03.005 ERROR: load yau.dll error!' >&2\n"
      "printf 'a line of no level' >&2\n"
      "exit 1\n"));
  // Without the execute bit the script could not be started and no lines would arrive.
  ASSERT_EQ(::chmod(check.c_str(), 0755), 0);
  std::vector<std::pair<int, std::string>> lines;
  UpdateHooks hooks = Hooks();
  // Replaces the fixture's log hook, which drops the level.
  hooks.log = [&](int level, const std::string& text) { lines.emplace_back(level, text); };
  Updater updater(tray_, hooks);
  EXPECT_TRUE(updater.CheckUpdateNow());
  // Compares the complete list, so order and count matter as well. The time stamp and level word
  // are cut off and the program's name put in front: "- ... ERROR: load yau.dll error!" becomes an
  // error reading "Verscout.exe: load yau.dll error!". The last line names no level, so it becomes
  // a warning, and it must arrive although no newline ends it.
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{
                       {kLogInfo, "Verscout.exe: Current version number is: 1.0.0.0"},
                       {kLogError, "Verscout.exe: load yau.dll error!"},
                       {kLogWarning, "Verscout.exe: a line of no level"}}));
  EXPECT_EQ(updater_starts_, 0);  // no yes
}

TEST_F(UpdateTest, NoCheckWhileACheckProgramRuns) {
  UpdateHooks hooks = Hooks();
  int runs = 0;
  hooks.is_process_running = [](const std::string& name) { return name == "Verscout.exe"; };
  // Would report a successful run if called, so the false below can only come from the
  // running-program test that precedes it.
  hooks.run_verscout = [&](int*) { return ++runs > 0; };
  Updater updater(tray_, hooks);
  EXPECT_FALSE(updater.CheckUpdateNow());
  EXPECT_EQ(runs, 0);
}

// Writes the value directly and reads it through the default hook. A missing value and a stored 0
// both count as no update.
TEST_F(UpdateTest, IsUpdateAvailableReadsTheRegistry) {
  Updater updater(tray_, Hooks());
  EXPECT_FALSE(updater.IsUpdateAvailable());  // missing
  platform::RegSetDword(platform::RegRoot::kCurrentUser, kTrayKey, "updateAvailable", 0);
  EXPECT_FALSE(updater.IsUpdateAvailable());
  platform::RegSetDword(platform::RegRoot::kCurrentUser, kTrayKey, "updateAvailable", 1);
  EXPECT_TRUE(updater.IsUpdateAvailable());
}

}  // namespace
}  // namespace trayupdate
}  // namespace gantrel
