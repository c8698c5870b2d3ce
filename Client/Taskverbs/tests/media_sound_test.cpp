// The sound commands over the Tonekit stand-in and the platform's silent sound device, which
// plays in real time: short generated WAV files keep the cases quick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "scoped_env.h"
#include "test_support.h"
#include "uCmdSnd.h"
#include "uEngineTonekit.h"

namespace {

using namespace taskverbs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::string Wav(int ms) { return tvtest::ToneWav(ms, 8000, 440); }

// The script events a command hands to the host, in order.
class EventLog {
 public:
  TInvokeScriptEvent Hook() {
    return [this](const std::u16string& fn, const std::u16string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      EXPECT_EQ(fn, u"onClientInvoked");
      events_.push_back(platform::Utf16ToUtf8(text));
      cv_.notify_all();
      return std::u16string();
    };
  }
  // Waits (at most 10 s) for an event holding `evt`.
  bool WaitFor(const std::string& evt) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return Has(evt); });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // The event names in order, consecutive "playing" events folded into one.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const std::string& e : Events()) {
      const size_t start = e.find("evt\\\":\\\"") + 8;
      std::string name = e.substr(start, e.find('\\', start) - start);
      if (names.empty() || names.back() != name || name != "playing") names.push_back(name);
    }
    return names;
  }
  int Count(const std::string& evt) {
    int n = 0;
    for (const std::string& e : Events()) n += e.find("\\\"" + evt + "\\\"") != std::string::npos;
    return n;
  }

 private:
  bool Has(const std::string& evt) const {
    for (const std::string& e : events_)
      if (e.find("\\\"" + evt + "\\\"") != std::string::npos) return true;
    return false;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class SoundCommandTest : public tvtest::TempDirTest {
 protected:
  std::unique_ptr<TCmdBase> Create(TCmdClassType cls, const std::string& args, EventLog& log) {
    std::unique_ptr<TCmdBase> cmd(cls->Create(platform::Utf8ToUtf16(args)));
    cmd->SetOnInvokeScriptEvent(log.Hook());
    return cmd;
  }
  std::string File(const std::string& name, int ms) {
    const std::string path = dir_ / name;
    tvtest::WriteFile(path, Wav(ms));
    return path;
  }
};

TEST_F(SoundCommandTest, PlaysAFileAndReportsStartEnergyAndEndInOrder) {
  EventLog log;
  auto cmd = Create(TCmdSndPlay::Class(), File("tone.wav", 300), log);
  EXPECT_EQ(cmd->Execute(), u"");
  ASSERT_TRUE(log.WaitFor("play_end"));
  EXPECT_THAT(log.Names(), ElementsAre("play_start", "playing", "play_end"));
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 5u);  // three 100 ms pieces
  EXPECT_EQ(events[0], R"({\"evt\":\"play_start\",\"data\":\"\"})");
  EXPECT_THAT(events[1], ::testing::StartsWith(R"({\"evt\":\"playing\",\"data\":\"0.1 )"));
  EXPECT_THAT(events[3], ::testing::StartsWith(R"({\"evt\":\"playing\",\"data\":\"0.3 )"));
  EXPECT_FALSE(cmd->IsInCmd());
}

// Without a sound server nothing is heard, and the page is not told that a playback began:
// it gets the "play_end" alone, by default as with the server asked for.
TEST_F(SoundCommandTest, WithoutASoundServerAPlaybackEndsWithoutBeginning) {
  vtest::ScopedEnv env({{"PULSE_SERVER", "unix:" + dir_ / "nobody-here"},
                        {"HOME", dir_.path()},
                        {"XDG_RUNTIME_DIR", dir_.path()}});
  for (const std::optional<std::string>& sound : {std::optional<std::string>(), {"pulse"}}) {
    SCOPED_TRACE(sound.value_or("(unset, the default)"));
    vtest::ScopedEnv setting("VANTREL_SOUND", sound);
    EventLog log;
    auto cmd = Create(TCmdSndPlay::Class(), File("tone.wav", 300), log);
    cmd->Execute();
    ASSERT_TRUE(log.WaitFor("play_end"));
    EXPECT_THAT(log.Names(), ElementsAre("play_end"));
  }
}

TEST_F(SoundCommandTest, AStoppedPlaybackRaisesNoPlayEnd) {
  EventLog log;
  auto cmd = Create(TCmdSndPlay::Class(), File("long.wav", 3000), log);
  cmd->Execute();
  ASSERT_TRUE(log.WaitFor("play_start"));
  cmd->Stop(false);
  // Tonekit has sent the stopped playback's last message when the stop returns.
  EXPECT_EQ(log.Count("play_end"), 0);
  EXPECT_TRUE(cmd->IsNeedForceEnd());
  EXPECT_FALSE(cmd->IsInCmd());
}

TEST_F(SoundCommandTest, PlaybackOutlivesTheCommandObject) {
  EventLog log;
  Create(TCmdSndPlay::Class(), File("tone.wav", 300), log)->Execute();  // freed at once
  EXPECT_TRUE(log.WaitFor("play_end"));
}

TEST_F(SoundCommandTest, ANewPlaybackEndsTheOldOneWithinItsOwnSession) {
  EventLog first, second;
  auto a = Create(TCmdSndPlay::Class(), File("a.wav", 3000), first);
  a->Execute();
  ASSERT_TRUE(first.WaitFor("play_start"));
  auto b = Create(TCmdSndPlay::Class(), File("b.wav", 300), second);
  b->Execute();
  // The cut-off playback's end went to its own page, not to the new one.
  EXPECT_EQ(first.Count("play_end"), 1);
  ASSERT_TRUE(second.WaitFor("play_end"));
  EXPECT_THAT(second.Names(), ElementsAre("play_start", "playing", "play_end"));
}

// A page that plays the next sound from inside an event of the running one: Tonekit's
// stop cannot wait for the thread it is called on, so the old playback's end comes from
// its thread while the new one already reports from another. Each session still hears
// its own events only, "play_start" first and "play_end" last.
TEST_F(SoundCommandTest, APlaybackStartedFromAnotherOnesEventKeepsEachSessionsOrder) {
  EventLog first, second;
  const std::string next = File("b.wav", 300);
  std::unique_ptr<TCmdBase> b;
  auto a = Create(TCmdSndPlay::Class(), File("a.wav", 3000), first);
  const TInvokeScriptEvent log_first = first.Hook();
  a->SetOnInvokeScriptEvent([&](const std::u16string& fn, const std::u16string& text) {
    log_first(fn, text);
    if (!b && text.find(u"playing") != std::u16string::npos) {
      b = Create(TCmdSndPlay::Class(), next, second);
      b->Execute();
    }
    return std::u16string();
  });
  a->Execute();
  ASSERT_TRUE(second.WaitFor("play_end"));
  ASSERT_TRUE(first.WaitFor("play_end"));
  EXPECT_THAT(first.Names(), ElementsAre("play_start", "playing", "play_end"));
  EXPECT_THAT(second.Names(), ElementsAre("play_start", "playing", "play_end"));
}

TEST_F(SoundCommandTest, PlaysARangeOfTheFile) {
  EventLog log;
  auto cmd = Create(TCmdSndPlay::Class(), File("range.wav", 2000) + "|0|300", log);
  cmd->Execute();
  ASSERT_TRUE(log.WaitFor("play_end"));
  // 300 of 2000 ms: three pieces, plus the few that played before the range arrived; the
  // whole file would give 20.
  EXPECT_GE(log.Count("playing"), 3);
  EXPECT_LT(log.Count("playing"), 10);
}

TEST_F(SoundCommandTest, RangesOfEmptyOrUnreadableFilesFailCleanly) {
  const std::string empty = dir_ / "empty.wav";
  tvtest::WriteFile(empty, Wav(0));
  const std::string junk = dir_ / "junk.mp3";
  tvtest::WriteFile(junk, "not sound at all");
  for (const std::string& file : {empty, junk}) {
    EventLog log;
    auto cmd = Create(TCmdSndPlay::Class(), file + "|0|300", log);
    EXPECT_EQ(cmd->Execute(), u"") << file;
    EXPECT_FALSE(cmd->IsInCmd());
  }
  int len = 1;
  TEngineTonekit engine;
  EXPECT_EQ(engine.PlayRange(platform::Utf8ToUtf16(junk), 0, 300, len), -1);
  EXPECT_EQ(len, 0);
}

TEST_F(SoundCommandTest, ParsesTheArgumentForms) {
  EventLog log;
  auto plain = Create(TCmdSndPlay::Class(), "a/b/c.mp3", log);
  auto* p = static_cast<TCmdSndPlay*>(plain.get());
  EXPECT_EQ(p->PlayFile(), u"a\\b\\c.mp3");
  EXPECT_FALSE(p->PlayRangeForm());

  auto range = Create(TCmdSndPlay::Class(), "x.mp3|30|10", log);
  auto* r = static_cast<TCmdSndPlay*>(range.get());
  EXPECT_EQ(r->PlayFile(), u"x.mp3");
  EXPECT_EQ(r->RangeStart(), 30);
  EXPECT_EQ(r->RangeEnd(), 10);

  auto two = Create(TCmdSndPlay::Class(), "a|b", log);
  EXPECT_EQ(static_cast<TCmdSndPlay*>(two.get())->PlayFile(), u"a|b");
  EXPECT_EQ(two->Execute(), u"");  // no such file: nothing plays
  EXPECT_TRUE(log.Events().empty());

  EXPECT_ANY_THROW(Create(TCmdSndPlay::Class(), "x.mp3|1x|2", log));
}

TEST_F(SoundCommandTest, PauseAndResumeRaiseTheirEventsAtOnce) {
  EventLog log;
  auto pause = Create(TCmdSndPause::Class(), "", log);
  EXPECT_EQ(pause->Execute(), u"");
  auto resume = Create(TCmdSndResume::Class(), "", log);
  EXPECT_EQ(resume->Execute(), u"");
  EXPECT_THAT(log.Events(), ElementsAre(R"({\"evt\":\"play_pause\",\"data\":\"\"})",
                                        R"({\"evt\":\"play_resume\",\"data\":\"\"})"));
}

TEST_F(SoundCommandTest, AudioLengthInMillisecondsOrMinusOne) {
  EventLog log;
  EXPECT_EQ(Create(TCmdSndAudioLen::Class(), File("len.wav", 300), log)->Execute(), u"300");
  EXPECT_EQ(Create(TCmdSndAudioLen::Class(), dir_ / "missing.wav", log)->Execute(), u"-1");
  EXPECT_FALSE(PlayNotifyEnabled);
}

TEST_F(SoundCommandTest, ServiceStartsOnceWithoutErrors) {
  TServiceManager* service = ServiceManagerStartup();
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->Inited());
  EXPECT_TRUE(service->Init());
  EXPECT_TRUE(service->InitErrList().empty());
  EXPECT_EQ(ServiceManagerStartup(), service);
}

TEST(SoundTextTest, RangeRequestAndResultForms) {
  EXPECT_EQ(TEngineTonekit::RangeRequest(300, 600, 1200),
            u"{\"range_play\":\"1\",\"beginpos\":\"2.50\",\"endpos\":\"5.00\"}");
  EXPECT_EQ(TCmdComm::GetResult(true, u"0", u"", u"x"),
            u"{\"flag\":true,\"errorCode\":\"0\",\"errorMsg\":\"\",\"data\":\"x\"}");
  EXPECT_EQ(SndEventText(u"playing", u"0.1 5"),
            u"{\\\"evt\\\":\\\"playing\\\",\\\"data\\\":\\\"0.1 5\\\"}");
}

}  // namespace
