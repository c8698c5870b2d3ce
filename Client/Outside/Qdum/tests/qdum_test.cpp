// The download manager stand-in against a real HTTP server on loopback: what lands on disk
// and which events arrive, for whole, refused and broken downloads, and for the calls its
// users make from inside its callback.
#include "qdum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "files.h"
#include "loopback_http_server.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Reply = vtest::LoopbackHttpServer::Reply;
using vtest::WaitFor;

struct Event {
  int id, event;
  std::string json;
};

// The events so far and what the test wants done inside the callback.
struct Recorder {
  // Guards the three fields below, since OnEvent fills them on the manager's event thread while
  // the test reads them on its own.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
  std::function<void(const Event&)> inside;
  std::thread::id callback_thread;
};
// The callback type has no context argument, so OnEvent reaches the running fixture's recorder
// through this pointer. OnEvent does not check it for null: it must be set before qdum_init and
// cleared only after the event thread has ended.
Recorder* g_recorder = nullptr;

// Runs on the manager's event thread: the hook first, the record after it. A test that sees an
// event through WaitEnd therefore knows that the hook for that event has returned and that its
// writes are visible.
void OnEvent(int id, int event, const char* json) {
  // The text is copied because the manager's string lives only as long as the callback.
  Event e{id, event, json ? json : ""};
  std::function<void(const Event&)> inside;
  {
    std::lock_guard<std::mutex> lock(g_recorder->mu);
    g_recorder->callback_thread = std::this_thread::get_id();
    inside = g_recorder->inside;
  }
  // Called without the mutex, which is not recursive: a hook that used EventsOf or Inside would
  // otherwise block on itself.
  if (inside) inside(e);
  std::lock_guard<std::mutex> lock(g_recorder->mu);
  g_recorder->events.push_back(e);
  g_recorder->cv.notify_all();
}

// Starts the manager for each test and stops it afterwards. The manager is one object for the
// whole process and its id counter is not reset, so a test must use the ids it is given and not
// expect the first to be 1.
class QdumTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"qdum"};
  void SetUp() override {
    dir_ = temp_.path() + "/";
    ASSERT_FALSE(temp_.path().empty());
    g_recorder = &recorder_;
    ASSERT_EQ(qdum_init(OnEvent, 0), 0);
  }
  void TearDown() override {
    // Called from the test's thread, this joins the event thread, so no OnEvent can be running
    // when the pointer is cleared and the recorder goes.
    qdum_destroy();
    g_recorder = nullptr;
  }
  // Waits for an event of `id` that ends it (3 or 4); the last event of that id.
  Event WaitEnd(int id) {
    std::unique_lock<std::mutex> lock(recorder_.mu);
    Event found{0, 0, ""};
    // The predicate scans everything recorded so far, so an end that came before this call is
    // found too. After 60 seconds without one, the event returned has number 0, which fails a
    // comparison with 3 or 4.
    recorder_.cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& e : recorder_.events)
        if (e.id == id && (e.event == 3 || e.event == 4)) return (found = e).id != 0;
      return false;
    });
    return found;
  }
  std::vector<Event> EventsOf(int id) {
    std::lock_guard<std::mutex> lock(recorder_.mu);
    std::vector<Event> out;
    for (const auto& e : recorder_.events)
      if (e.id == id) out.push_back(e);
    return out;
  }
  // Replaces the hook for later events; nullptr gives an empty function, which OnEvent skips.
  void Inside(std::function<void(const Event&)> f) {
    std::lock_guard<std::mutex> lock(recorder_.mu);
    recorder_.inside = std::move(f);
  }

  vtest::LoopbackHttpServer server_;
  Recorder recorder_;
  std::string dir_;
};

TEST_F(QdumTest, EachAnswerEndsInAFileOrAFailure) {
  const std::string body(300000, 'b');
  server_.SetBody("/whole.exe", body);
  server_.SetReply("/short.exe", Reply{200, "only part", "", 100});
  // The answer has a body, yet nothing may be stored: Fetch turns down any status but 200 when the
  // head arrives.
  server_.SetReply("/denied.exe", Reply{403, "no", "", 0});
  struct Row {
    std::string name, url;
    int event;
  } rows[] = {
      {"whole file", server_.Url("/whole.exe"), 3},
      {"404", server_.Url("/missing.exe"), 4},
      {"403 with a body", server_.Url("/denied.exe"), 4},
      {"short body", server_.Url("/short.exe"), 4},
      {"refused port", "http://127.0.0.1:1/x.exe", 4},
      {"not http", "ftp://127.0.0.1/x.exe", 4},
      {"folder missing", server_.Url("/whole.exe"), 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The missing folder row asks for the same URL as the good one, so only the path can make it
    // fail: the file cannot be opened and no request is made.
    const std::string path = dir_ + (row.name == "folder missing" ? "none/" : "") + "pkg.exe";
    // The rows share one path. Without this, the package stored by the first row would still be
    // there when a failing row checks that nothing exists.
    fs::remove(path);
    int id = qdu_create_download(row.url.c_str(), path.c_str(), 0, 1);
    ASSERT_GT(id, 0);
    Event end = WaitEnd(id);
    EXPECT_EQ(end.event, row.event) << end.json;
    // No waiting is needed here, as Fetch commits or discards the file before it emits the end
    // event.
    EXPECT_FALSE(fs::exists(path + ".part"));
    if (row.event == 3) {
      EXPECT_EQ(vtest::ReadFile(path), body);
      EXPECT_THAT(end.json, HasSubstr("\"file\":\"" + path + "\""));
      EXPECT_THAT(end.json, HasSubstr("\"len\":300000,\"cur_len\":300000"));
    } else {
      EXPECT_FALSE(fs::exists(path));
      EXPECT_THAT(end.json, HasSubstr("\"error\":"));
    }
    // A finished download stays known to the manager until it is deleted, so this returns 0 for
    // failed ones as well.
    EXPECT_EQ(qdu_delete_download(id), 0);
  }
}

// A download either stores the whole package or leaves what stood at its path as it was: a
// body whose end only the connection's close marks passes with a matching digest alone, a
// stated digest must match whatever frames the body, only a 200 brings a package, and a link
// at the path is neither followed nor replaced.
TEST_F(QdumTest, WhatStoodAtThePathStaysUnlessAWholePackageArrives) {
  using Framing = vtest::LoopbackHttpServer::Framing;
  const std::string body(200000, 'n');
  const std::string digest = vtest::Sha256Base64(body);
  // A well-formed digest of other content, so a row that uses it can fail only by the comparison,
  // not by the header's form.
  const std::string wrong = vtest::Sha256Base64("another package");
  server_.SetReply(
      "/wrong-length.exe",
      Reply{200, body, "", 0, Framing::kLength, {{"Repr-Digest", "sha-256=:" + wrong + ":"}}});
  server_.SetReply(
      "/wrong-chunks.exe",
      Reply{200, body, "", 0, Framing::kChunked, {{"Content-Digest", "sha-256=:" + wrong + ":"}}});
  server_.SetReply(
      "/right-chunks.exe",
      Reply{200, body, "", 0, Framing::kChunked, {{"Content-Digest", "sha-256=:" + digest + ":"}}});
  server_.SetReply("/nothing.exe", Reply{204, "", ""});
  server_.SetBody("/framed.exe", body);
  server_.SetReply("/bare.exe", Reply{200, body, "", 0, Framing::kUntilClose, {}});
  server_.SetReply(
      "/stated.exe",
      Reply{200, body, "", 0, Framing::kUntilClose, {{"Repr-Digest", "sha-256=:" + digest + ":"}}});
  // The SHA-256 entry stands second in the list and has no colons around its value, unlike the
  // Repr-Digest and Content-Digest forms above.
  server_.SetReply(
      "/digest.exe",
      Reply{200, body, "", 0, Framing::kUntilClose, {{"Digest", "MD5=x, SHA-256=" + digest}}});
  // Half the package, closed: the digest names the whole one.
  server_.SetReply("/cut.exe", Reply{200,
                                     body.substr(0, body.size() / 2),
                                     "",
                                     0,
                                     Framing::kUntilClose,
                                     {{"Digest", "SHA-256=" + digest}}});
  const std::string victim = dir_ + "victim.txt";
  struct Row {
    const char* url_path;
    const char* what;
    const char* link_to;  // a link stands at the package's path
    int event;
  } rows[] = {
      {"/bare.exe", "no length, no chunks, no digest", nullptr, 4},
      {"/cut.exe", "no length, cut before its end", nullptr, 4},
      {"/stated.exe", "no length, Repr-Digest matches", nullptr, 3},
      {"/digest.exe", "no length, Digest matches", nullptr, 3},
      {"/wrong-length.exe", "by its length, digest does not match", nullptr, 4},
      {"/wrong-chunks.exe", "in chunks, digest does not match", nullptr, 4},
      {"/right-chunks.exe", "in chunks, digest matches", nullptr, 3},
      {"/nothing.exe", "no content", nullptr, 4},
      {"/framed.exe", "a link to a file", "victim.txt", 4},
      {"/framed.exe", "a link to no file yet", "absent.txt", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir_ + "pkg.exe";
    // Removes a link itself, not its target. The second link row needs this, because
    // create_symlink fails when something already stands at the path.
    fs::remove(path);
    vtest::WriteFile(victim, "victim");
    // The target is relative and so resolves in the link's own folder: "victim.txt" is the victim
    // file written above, and "absent.txt" would appear beside it if the link were followed.
    if (row.link_to)
      fs::create_symlink(row.link_to, path);
    else
      vtest::WriteFile(path, "older package");
    int id = qdu_create_download(server_.Url(row.url_path).c_str(), path.c_str(), 0, 1);
    ASSERT_GT(id, 0);
    Event end = WaitEnd(id);
    EXPECT_EQ(end.event, row.event) << end.json;
    EXPECT_FALSE(fs::exists(path + ".part"));
    EXPECT_EQ(vtest::ReadFile(victim), "victim");
    EXPECT_FALSE(fs::exists(dir_ + "absent.txt"));
    if (row.event == 3) {
      EXPECT_EQ(vtest::ReadFile(path), body);
    } else if (row.link_to) {
      // Looks at the link without following it, which shows that no rename put a file in its
      // place.
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_THAT(end.json, HasSubstr("\"error\":\"cannot write"));
    } else {
      EXPECT_EQ(vtest::ReadFile(path), "older package");
      EXPECT_THAT(end.json, HasSubstr("\"error\":"));
    }
    EXPECT_EQ(qdu_delete_download(id), 0);
  }
}

TEST_F(QdumTest, TheCallbackStartsTheNextAndDeletesTheLast) {
  server_.SetBody("/a.exe", "first");
  server_.SetBody("/b.exe", "second");
  int second = 0;
  std::thread::id caller = std::this_thread::get_id();
  Inside([&](const Event& e) {
    if (e.event != 3) return;
    EXPECT_NE(std::this_thread::get_id(), caller);
    // Deleting from the callback must not wait for that same callback to end; Delete skips its
    // wait on the event thread.
    EXPECT_EQ(qdu_delete_download(e.id), 0);
    // The hook runs again when the second download completes, and this check keeps it from
    // starting a third.
    if (second == 0)
      second = qdu_create_download(server_.Url("/b.exe").c_str(), (dir_ + "b.exe").c_str(), 0, 1);
  });
  int first = qdu_create_download(server_.Url("/a.exe").c_str(), (dir_ + "a.exe").c_str(), 0, 1);
  // Found although the manager has already forgotten the download, since the recorder keeps its
  // own copies.
  ASSERT_EQ(WaitEnd(first).event, 3);
  ASSERT_TRUE(WaitFor([&] { return second > 0; }));
  ASSERT_EQ(WaitEnd(second).event, 3);
  EXPECT_EQ(vtest::ReadFile(dir_ + "a.exe"), "first");
  EXPECT_EQ(vtest::ReadFile(dir_ + "b.exe"), "second");
  EXPECT_EQ(qdu_delete_download(first), -1);  // gone already
}

TEST_F(QdumTest, NoEventFollowsADeleteMidDownload) {
  // "/slow" sends half its body and holds the connection.
  int id = qdu_create_download(server_.Url("/slow").c_str(), (dir_ + "slow.exe").c_str(), 0, 1);
  // Once the server has seen the request the transfer is under way, so the delete below has to
  // cancel it rather than drop a queued entry.
  ASSERT_TRUE(WaitFor([&] { return !server_.Targets().empty(); }));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ + "slow.exe.part"); }));
  EXPECT_EQ(qdu_delete_download(id), 0);
  size_t events_then = EventsOf(id).size();
  // The thread is free again: a new download completes, and nothing more came for the old.
  server_.SetBody("/after.exe", "after");
  int next =
      qdu_create_download(server_.Url("/after.exe").c_str(), (dir_ + "after.exe").c_str(), 0, 1);
  EXPECT_EQ(WaitEnd(next).event, 3);
  EXPECT_EQ(EventsOf(id).size(), events_then);
  // Progress may have come before the delete, but a cancelled download must not report a failure.
  for (const auto& e : EventsOf(id)) EXPECT_EQ(e.event, 1);
  // The delete does not wait for the transfer to clean up. This can be checked now because the one
  // event thread starts the next download only after the old Fetch has returned.
  EXPECT_FALSE(fs::exists(dir_ + "slow.exe.part"));
  EXPECT_FALSE(fs::exists(dir_ + "slow.exe"));
}

TEST_F(QdumTest, DestroyWorksFromAnotherThreadAndFromTheCallback) {
  // From another thread, while a transfer waits on the server.
  qdu_create_download(server_.Url("/slow").c_str(), (dir_ + "slow.exe").c_str(), 0, 1);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ + "slow.exe.part"); }));
  std::thread other([] { EXPECT_EQ(qdum_destroy(), 0); });
  // The destroy has joined the event thread by now, so the partial file must be gone without
  // further waiting.
  other.join();
  EXPECT_FALSE(fs::exists(dir_ + "slow.exe.part"));
  EXPECT_EQ(qdu_create_download("http://127.0.0.1:1/x", (dir_ + "x").c_str(), 0, 1), -1);

  // From inside its own callback; a later init starts afresh.
  ASSERT_EQ(qdum_init(OnEvent, 0), 0);
  server_.SetBody("/a.exe", "a");
  // The event thread cannot join itself, so this call only marks the manager as stopping; the
  // thread ends after the callback returns. OnEvent still records the event, which WaitEnd relies
  // on.
  Inside([](const Event& e) {
    if (e.event == 3) {
      EXPECT_EQ(qdum_destroy(), 0);
    }
  });
  int id = qdu_create_download(server_.Url("/a.exe").c_str(), (dir_ + "a.exe").c_str(), 0, 1);
  ASSERT_EQ(WaitEnd(id).event, 3);
  // Otherwise the next completed download would stop the manager again.
  Inside(nullptr);
  // Joins the thread that the callback told to stop, then starts a new one.
  ASSERT_EQ(qdum_init(OnEvent, 0), 0);
  int again = qdu_create_download(server_.Url("/a.exe").c_str(), (dir_ + "a2.exe").c_str(), 0, 1);
  EXPECT_EQ(WaitEnd(again).event, 3);
}

}  // namespace
