// Saving the current sound: to a file the user names, and into the book folder with the
// "audioInfo" notice through the real hub to a registered peer.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "JiaojuForm.h"
#include "PZmcCli/PZmcCli.h"
#include "files.h"
#include "hub_testkit.h"
#include "platform/audio_codec.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;
using wavesmith::TJiaojuForm;

constexpr char kSaved[] = "文件保存成功。";
constexpr char kSaveFailed[] =
    "保存失败。请确认源文件没有被移除，\n目标目录未设只读保护且有足够空间。";

// A registered peer that keeps the data of every "audioInfo" it is sent.
class Peer {
 public:
  Peer() : cli_(nullptr, nullptr) {
    cli_.SetHandlers([this](const char* text) { Take(text); }, nullptr);
  }
  bool Join(const std::string& url) {
    if (cli_.Open(url.c_str()) != PZMC_OK || cli_.Register("peer", 4321) != PZMC_OK) return false;
    std::unique_lock<std::mutex> lock(lock_);
    return ready_.wait_for(lock, std::chrono::seconds(10), [this] { return registered_; });
  }
  // The notices' data once `count` came (and a moment more for any extra one).
  std::vector<std::string> Notices(size_t count) {
    std::unique_lock<std::mutex> lock(lock_);
    ready_.wait_for(lock, std::chrono::seconds(10), [&] { return notices_.size() >= count; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.lock();
    std::vector<std::string> result;
    result.swap(notices_);
    return result;
  }

 private:
  void Take(const char* text) {
    rapidjson::Document doc;
    doc.Parse(text);
    if (!doc.IsObject() || !doc.HasMember("action") || !doc["action"].IsString()) return;
    std::lock_guard<std::mutex> lock(lock_);
    const std::string action = doc["action"].GetString();
    if (action == "register") registered_ = true;
    if (action == "audioInfo" && doc.HasMember("data") && doc["data"].IsString()) {
      const std::string data = doc["data"].GetString();
      notices_.push_back(data);
      // The file stands at its name when its notice arrives.
      const size_t bar = data.find('|');
      if (bar != std::string::npos) existing_ += fs::exists(data.substr(bar + 1)) ? 1 : 0;
    }
    ready_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable ready_;
  bool registered_ = false;
  std::vector<std::string> notices_;

 public:
  int existing_ = 0;

 private:
  PZmcc::PZmcClient cli_;
};

class SaveTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    hub_ = new pzmc_test::HubProcess();
    std::string error;
    ASSERT_TRUE(hub_->Start(&error)) << error;
    // The tool reaches the hub at its default address, which this port replaces.
    setenv("PZMC_PORT", std::to_string(hub_->port()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(OpenLesson(Pcm16(2000, 0x21)));
  }
  void TearDown() override {
    platform::SetFileDialogPolicy(nullptr);
    WindowTest::TearDown();
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& box : platform::MessageBoxHistory()) texts.push_back(box.text);
    platform::ClearMessageBoxHistory();
    return texts;
  }
  // The MP3 at `path` holds the 2 s sound at 64 kbit/s.
  void ExpectSavedSound(const std::string& path) {
    const std::string bytes = vtest::ReadFile(path);
    platform::PcmSound pcm;
    ASSERT_TRUE(platform::DecodeMp3(bytes, &pcm)) << path;
    EXPECT_EQ(pcm.sample_rate, 16000);
    EXPECT_EQ(pcm.channels, 1);
    EXPECT_NEAR(pcm.LengthMs(), 2000, 100);
    EXPECT_NEAR(bytes.size(), 2 * 64000 / 8, 1500);
  }
  static pzmc_test::HubProcess* hub_;
};
pzmc_test::HubProcess* SaveTest::hub_ = nullptr;

TEST_F(SaveTest, SavingToAFileAppendsMp3AndSparesTheUsersFiles) {
  const std::string folder = temp_ / "out";
  fs::create_directories(folder);
  // A file of the user's that an older save would have used as its writing name.
  vtest::WriteFile(folder + "/qwertyuiopaass.mp3", "mine");
  struct Case {
    const char* answer;  // to the save dialog
    const char* target;  // what is written
    int overwrite;       // the answer to the question about an existing appended name
    std::vector<std::string> texts;
    bool written;
  };
  const std::string replace = "x.wav.mp3 已存在。\n要替换它吗？";
  const std::vector<Case> cases = {
      {"x.wav", "x.wav.mp3", platform::IDOK, {kSaved}, true},
      {"x.wav", "x.wav.mp3", platform::IDCANCEL, {replace}, false},
      {"x.wav", "x.wav.mp3", platform::IDOK, {replace, kSaved}, true},
      {"Y.MP3", "Y.MP3", platform::IDOK, {kSaved}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.overwrite));
    const std::string target = folder + "/" + c.target;
    if (fs::exists(target)) vtest::WriteFile(target, "old");
    platform::SetFileDialogPolicy([&](const platform::FileDialogRequest& request) {
      EXPECT_EQ(request.kind, platform::FileDialogKind::kSave);
      return std::vector<std::string>{folder + "/" + c.answer};
    });
    const int overwrite = c.overwrite;
    platform::SetMessageBoxPolicy(
        [overwrite](const std::string&, const std::string&, unsigned) { return overwrite; });
    form_->ImgBtnSaveClick();
    EXPECT_EQ(Texts(), c.texts);
    if (c.written) {
      ExpectSavedSound(target);
    } else {
      EXPECT_EQ(vtest::ReadFile(target), "old");
    }
  }
  EXPECT_EQ(vtest::ReadFile(folder + "/qwertyuiopaass.mp3"), "mine");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"qwertyuiopaass.mp3", "x.wav.mp3", "Y.MP3"}));
}

// Nobody to ask (no display, no policy): the question about the teacher's file that stands at
// the appended name gets its Cancel and the file stays; VANTREL_MSGBOX_ANSWER still answers.
TEST_F(SaveTest, NobodyAskedNeverReplacesAnExistingFile) {
  const std::string folder = temp_ / "nobody";
  fs::create_directories(folder);
  const std::string target = folder + "/lesson.wav.mp3";
  const std::string replace = "lesson.wav.mp3 已存在。\n要替换它吗？";
  platform::SetFileDialogPolicy([&](const platform::FileDialogRequest&) {
    return std::vector<std::string>{folder + "/lesson.wav"};
  });
  struct Case {
    const char* setting;  // VANTREL_MSGBOX_ANSWER; null: unset
    std::vector<std::string> texts;
    bool replaced;
  };
  const Case cases[] = {
      {nullptr, {replace}, false},
      {"cancel", {replace}, false},
      {"ok", {replace, kSaved}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    vtest::WriteFile(target, "the teacher's own");
    platform::SetMessageBoxPolicy(nullptr);
    if (c.setting)
      setenv("VANTREL_MSGBOX_ANSWER", c.setting, 1);
    else
      unsetenv("VANTREL_MSGBOX_ANSWER");
    Texts();
    form_->ImgBtnSaveClick();
    unsetenv("VANTREL_MSGBOX_ANSWER");
    EXPECT_EQ(Texts(), c.texts);
    if (c.replaced) {
      ExpectSavedSound(target);
    } else {
      EXPECT_TRUE(vtest::ReadFile(target) == "the teacher's own") << "the file was replaced";
    }
  }
}

// What a chosen name leads to: a link's file gets the sound and the link stays; a FIFO or a
// folder there is refused and left as it is, and nothing is left beside it.
TEST_F(SaveTest, AChosenNameIsWrittenThroughALinkAndNeverReplacesAFifoOrFolder) {
  const std::string folder = temp_ / "kinds";
  fs::create_directories(folder + "/real");
  vtest::WriteFile(folder + "/real/song.mp3", "old");
  fs::create_symlink("real/song.mp3", folder + "/link.mp3");
  ASSERT_EQ(mkfifo((folder + "/pipe.mp3").c_str(), 0600), 0);
  fs::create_directories(folder + "/dir.mp3");
  struct Case {
    const char* name;
    bool saved;
  };
  for (const Case& c : {Case{"link.mp3", true}, Case{"pipe.mp3", false}, Case{"dir.mp3", false}}) {
    SCOPED_TRACE(c.name);
    platform::SetFileDialogPolicy([&](const platform::FileDialogRequest&) {
      return std::vector<std::string>{folder + "/" + c.name};
    });
    platform::SetMessageBoxPolicy(
        [](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
    Texts();
    form_->ImgBtnSaveClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.saved ? kSaved : kSaveFailed});
  }
  EXPECT_TRUE(fs::is_symlink(folder + "/link.mp3"));
  ExpectSavedSound(folder + "/real/song.mp3");
  EXPECT_EQ(fs::status(folder + "/pipe.mp3").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_directory(folder + "/dir.mp3"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"real", "link.mp3", "pipe.mp3", "dir.mp3"}));
}

TEST_F(SaveTest, BookSavesAnnounceEachFileOnceAndFailuresNothing) {
  Peer peer;
  ASSERT_TRUE(peer.Join(hub_->url()));
  const std::string book = form_->folders().book;
  const std::regex book_file(
      std::regex_replace(book, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + R"(/[0-9]+\.mp3)");
  platform::ClearMessageBoxHistory();

  form_->ImgBtnSaveSdClick();
  std::vector<std::string> notices = peer.Notices(1);
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_EQ(notices[0].rfind("audiorecord|", 0), 0u) << notices[0];
  EXPECT_TRUE(std::regex_match(notices[0].substr(12), book_file)) << notices[0];
  ExpectSavedSound(notices[0].substr(12));
  EXPECT_EQ(Texts(), std::vector<std::string>{kSaved});

  // Two saves within one second: two files, two notices.
  form_->ImgBtnSaveSdClick();
  form_->ImgBtnSaveSdClick();
  notices = peer.Notices(2);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0], notices[1]);
  for (const std::string& n : notices) EXPECT_TRUE(fs::exists(n.substr(12))) << n;
  EXPECT_EQ(peer.existing_, 3);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(book)) files += e.path().extension() == ".mp3";
  EXPECT_EQ(files, 3u);

  // A book folder that cannot hold files: the failure is shown and nobody is told.
  fs::remove_all(book);
  vtest::WriteFile(book, "not a folder");
  Texts();
  form_->ImgBtnSaveSdClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{kSaveFailed});
  EXPECT_TRUE(peer.Notices(0).empty());
  EXPECT_TRUE(form_->manager().FindControl("RzBtn_Save")->IsEnabled());
}

}  // namespace
}  // namespace wavesmith_test
