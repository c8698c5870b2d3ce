// The download tool as the command module starts it: what lands at its target and what it
// reports through a real hub, for whole, cut and refused answers of a loopback HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "files.h"
#include "hub_peer.h"
#include "hub_testkit.h"
#include "loopback_http_server.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

namespace fs = std::filesystem;
using Framing = vtest::LoopbackHttpServer::Framing;
using Reply = vtest::LoopbackHttpServer::Reply;

class FetchoraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    peer_ = std::make_unique<vtest::HubPeer>(hub_.port());
    ASSERT_TRUE(peer_->Open());
    ASSERT_TRUE(peer_->Register("page"));
  }

  // Runs the tool for `id` as the command module does and waits for its end; its exit code.
  int Run(const std::string& id, const std::string& url, const std::string& file) {
    platform::ProcessHandle tool;
    std::string error;
    EXPECT_TRUE(platform::CreateProcess(
        FETCHORA_PROGRAM,
        {"-h", "0", "-i", id, "-u", url, "-d", file, "-s", "p", "-w", hub_.url(), "-p", "page"}, {},
        &tool, &error))
        << error;
    int code = -100;
    EXPECT_EQ(platform::WaitForProcess(tool, 60000, &code), platform::WAIT_OBJECT_0);
    return code;
  }
  // The last report for `id`: "100", "-1", or "" when none came.
  std::string Outcome(const std::string& id) {
    std::string outcome;
    vtest::WaitFor([&] {
      for (const std::string& text : peer_->Received())
        for (const char* last : {"100", "-1"})
          if (text.find("fetchora|" + id + "|" + last + "|") != std::string::npos) outcome = last;
      return !outcome.empty();
    });
    return outcome;
  }

  pzmc_test::HubProcess hub_;
  std::unique_ptr<vtest::HubPeer> peer_;
  vtest::LoopbackHttpServer server_;
  vtest::TempDir dir_{"fetchora_test"};
};

// A body counts as whole only by its length, its last chunk, or a digest that matches it, and
// only a 200's body counts at all; a stated digest must match whatever frames the body.
// Anything less reports a failure and keeps the file that stood at the target.
TEST_F(FetchoraTest, OnlyAWholeBodyReplacesTheFile) {
  const std::string body(200000, 'w');
  const std::string half = body.substr(0, body.size() / 2);
  const std::string digest = vtest::Sha256Base64(body);
  const std::string wrong = vtest::Sha256Base64("another book");
  struct Row {
    const char* what;
    Reply reply;
    bool whole;
  } rows[] = {
      {"by its length", Reply{200, body, ""}, true},
      {"in chunks", Reply{200, body, "", 0, Framing::kChunked}, true},
      {"in chunks, cut between them", Reply{200, body, "", 0, Framing::kChunkedCutBetween}, false},
      {"in chunks, cut inside one", Reply{200, body, "", 0, Framing::kChunkedCutInside}, false},
      {"shorter than its length", Reply{200, half, "", body.size()}, false},
      {"ended by the close alone", Reply{200, body, "", 0, Framing::kUntilClose}, false},
      {"ended by the close, digest matches",
       Reply{200, body, "", 0, Framing::kUntilClose, {{"Repr-Digest", "sha-256=:" + digest + ":"}}},
       true},
      {"ended by the close, cut before the digest's end",
       Reply{200, half, "", 0, Framing::kUntilClose, {{"Digest", "SHA-256=" + digest}}}, false},
      {"by its length, digest matches",
       Reply{200, body, "", 0, Framing::kLength, {{"Content-Digest", "sha-256=:" + digest + ":"}}},
       true},
      {"by its length, digest does not match",
       Reply{200, body, "", 0, Framing::kLength, {{"Repr-Digest", "sha-256=:" + wrong + ":"}}},
       false},
      {"in chunks, digest does not match",
       Reply{200, body, "", 0, Framing::kChunked, {{"Digest", "SHA-256=" + wrong}}}, false},
      {"by its length, a digest that cannot be read",
       Reply{200, body, "", 0, Framing::kLength, {{"Repr-Digest", "sha-256=:bm90IGEgZGlnZXN0:"}}},
       false},
      {"redirected to a whole body",
       Reply{302, "", "", 0, Framing::kLength, {{"Location", "/whole"}}}, true},
      {"no content", Reply{204, "", ""}, false},
      {"a part of the body", Reply{206, half, ""}, false},
      {"refused", Reply{403, "no", ""}, false},
  };
  server_.SetBody("/whole", body);
  const std::string file = dir_ / "books/book.mtbk";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string id = "r" + std::to_string(++n);
    server_.SetReply("/" + id, row.reply);
    ASSERT_TRUE(vtest::WriteFile(file, "the book that stood"));
    EXPECT_EQ(Run(id, server_.Url("/" + id), file), row.whole ? 0 : 1);
    EXPECT_EQ(Outcome(id), row.whole ? "100" : "-1");
    const std::string stored = vtest::ReadFile(file);
    EXPECT_TRUE(stored == (row.whole ? body : "the book that stood"))
        << stored.size() << " bytes stored";
    EXPECT_FALSE(vtest::Exists(file + ".part"));
  }
}

// A link at the target or at its ".part" is another file's name: the tool writes through
// neither, and what it names stays as it was.
TEST_F(FetchoraTest, LinksAreNeverWrittenThrough) {
  server_.SetBody("/book", std::string(50000, 'b'));
  const std::string file = dir_ / "book.book2";
  const std::string other = dir_ / "other.txt";
  struct Row {
    const char* what;
    std::function<void()> make;
    const char* planted;  // the name that must still be the link
    const char* target_reads;
  } rows[] = {
      {"a symbolic link at the target", [&] { ASSERT_EQ(::symlink("other.txt", file.c_str()), 0); },
       "", "another file"},
      {"a second name of another file at the part",
       [&] {
         ASSERT_TRUE(vtest::WriteFile(file, "the book that stood"));
         ASSERT_EQ(::link(other.c_str(), (file + ".part").c_str()), 0);
       },
       ".part", "the book that stood"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string id = "l" + std::to_string(++n);
    ASSERT_TRUE(vtest::WriteFile(other, "another file"));
    row.make();
    const std::string planted = file + row.planted;
    struct stat before {};
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
    EXPECT_EQ(Run(id, server_.Url("/book"), file), 1);
    EXPECT_EQ(Outcome(id), "-1");
    EXPECT_EQ(vtest::ReadFile(other), "another file");
    EXPECT_EQ(vtest::ReadFile(file), row.target_reads);
    struct stat after {};
    ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    fs::remove(file);
    fs::remove(file + ".part");
  }
}

}  // namespace
