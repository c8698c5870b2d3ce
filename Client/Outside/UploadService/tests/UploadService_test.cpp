// Sendling's exports end to end against the stand-in upload service program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BusEndpoint.h"
#include "BusRecord.h"
#include "Sendling.h"
#include "files.h"
#include "machine_lock.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "recorder.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

const auto* const kBusPorts = vtest::HoldBusPorts();

namespace fs = std::filesystem;

struct Call {
  int code;
  std::optional<std::string> json;
};

class Recorder : public vtest::Recorder<Call> {
 public:
  void Add(int code, const char* json) {
    vtest::Recorder<Call>::Add({code, json ? std::optional<std::string>(json) : std::nullopt});
  }
  std::vector<Call> Calls() { return All(); }
};

Recorder g_calls;
void OnResult(int code, const char* json) { g_calls.Add(code, json); }

// One callback as (code, id or -1, the interesting text member).
struct Seen {
  int code;
  int64_t id;
  std::string detail;  // filename, data or persent
  bool operator==(const Seen& o) const {
    return code == o.code && id == o.id && detail == o.detail;
  }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.code << ", " << s.id << ", " << s.detail << "}";
}

std::optional<Seen> Read(const Call& call) {
  if (!call.json) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse(call.json->c_str());
  if (!doc.IsObject()) return Seen{-1, -1, *call.json};
  Seen seen{call.code, doc.HasMember("id") ? doc["id"].GetInt64() : -1, ""};
  if (doc.HasMember("filename")) seen.detail = doc["filename"].GetString();
  if (doc.HasMember("data")) seen.detail = doc["data"].GetString();
  if (doc.HasMember("persent")) seen.detail = std::to_string(doc["persent"].GetInt());
  return seen;
}

std::vector<Seen> Answers() {
  std::vector<Seen> seen;
  for (const Call& c : g_calls.Calls()) {
    if (auto s = Read(c)) seen.push_back(*s);
  }
  return seen;
}

bool HasCode(const std::vector<Call>& calls, int code, const std::string& detail) {
  for (const Call& c : calls) {
    auto s = Read(c);
    if (s && s->code == code && s->detail == detail) return true;
  }
  return false;
}

class UploadServiceTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"upload_service_test"};
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    dest_ = platform::JoinPath(root_, "uploaded");
    g_calls.Clear();
    // Frozen: no request of this process ever misses its deadline, however slow the
    // machine, so what arrives is decided by the bus and the service alone.
    platform::SetTestClock(1000, platform::UnixTimeMs());
  }

  void TearDown() override {
    KelmUmTerminate();
    StopService();
    platform::ResetTestClock();
    std::error_code ignored;
  }

  // Returns once the service serves the bus: a request sent while it is still starting (slow
  // in a sanitizer build) would find nobody there and fail for a reason that is not the test's.
  // With `max_file_kib` the service's files can grow to that size only, as on a full disk.
  void StartService(int max_file_kib = 0) {
    std::string error;
    const std::string said = platform::JoinPath(root_, "service-start.err");
    const std::string limit =
        max_file_kib ? "trap '' XFSZ; ulimit -f " + std::to_string(max_file_kib * 2) + "; " : "";
    ASSERT_TRUE(platform::CreateProcess(
        "/bin/sh",
        {"-c", limit + "exec \"$0\" --dest \"$1\" 2>\"$2\"", UPLOAD_SERVICE_PATH, dest_, said}, {},
        &service_, &error))
        << error;
    ASSERT_TRUE(vtest::WaitFor([&] {
      return vtest::ReadFile(said).find("copying uploads") != std::string::npos;
    })) << vtest::ReadFile(said);
  }

  // The next test's service takes the same bus ports: this one must be gone first, however
  // slowly it stops (a sanitizer build on a loaded machine takes seconds).
  void StopService() {
    if (service_.valid()) {
      platform::TerminateProcess(service_.pid);
      if (platform::WaitForProcess(service_, 30000) != platform::WAIT_OBJECT_0) {
        platform::TerminateProcessAtOnce(service_.pid);
        platform::WaitForProcess(service_, 30000);
      }
      service_ = {};
    }
  }

  std::string MakeSource(const std::string& name, size_t size) {
    const std::string path = platform::JoinPath(root_, name);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The callbacks of one task, from its accepted result on.
  std::vector<Seen> Task(int64_t id) {
    std::vector<Seen> task;
    for (const Seen& s : Answers()) {
      if (s.id == id) task.push_back(s);
    }
    return task;
  }

  // The last and first callbacks of one task; none when a stray service answered instead.
  std::optional<Seen> Last(int64_t id) {
    const std::vector<Seen> task = Task(id);
    return task.empty() ? std::nullopt : std::optional<Seen>(task.back());
  }
  std::optional<Seen> First(int64_t id) {
    const std::vector<Seen> task = Task(id);
    return task.empty() ? std::nullopt : std::optional<Seen>(task.front());
  }

  std::string root_;
  std::string dest_;
  platform::ProcessHandle service_;
};

TEST_F(UploadServiceTest, UploadReachesTheServiceWithProgressAndResultInOrder) {
  StartService();
  const std::string source = MakeSource("book page.bin", 300 * 1024 + 17);
  ASSERT_EQ(KelmUmInitialize(0, OnResult), 0);
  ASSERT_EQ(KelmUmUpload(source.c_str(), "method=pan.file.add&version=1.0"), 0);
  ASSERT_TRUE(g_calls.WaitFor([](const std::vector<Call>& calls) {
    for (const Call& c : calls) {
      if (c.code == 4 || c.code == 5) return true;
    }
    return false;
  }));
  const std::string copy = platform::JoinPath(dest_, "book page.bin");
  EXPECT_EQ(Task(1), (std::vector<Seen>{{3, 1, source},
                                        {7, 1, ""},
                                        {6, 1, "25"},
                                        {6, 1, "50"},
                                        {6, 1, "75"},
                                        {6, 1, "100"},
                                        {4, 1, copy}}));
  EXPECT_EQ(vtest::ReadFile(copy), vtest::ReadFile(source));
}

TEST_F(UploadServiceTest, DeeplyNestedRequestGetsTheDefaultReplyAndTheServiceGoesOn) {
  StartService();
  // A bus client of its own sends what Sendling never would: two megabytes of "[". The test
  // steps it itself: a client gives an answer a few empty polls (a registry's worker spends
  // them in half a second), and the service may take longer to read two megabytes on a
  // loaded machine or under a sanitizer. While an answer is due the client is stepped only
  // once it is there, so what it gets is decided by the service alone.
  {
    std::vector<int> codes;
    sendling::BusEndpoint client(sendling::kRoleClient, "KelmBook2_Upload_EF4D72D0",
                                 1627);  // the upload bus
    client.set_client_name("DeepNestingClient");
    client.set_event_handler(
        [&](const sendling::BusEvent& e) { codes.push_back(e.text ? -e.code : e.code); });
    auto step_until = [&](const std::function<bool()>& done) {
      return vtest::WaitFor(
          [&] {
            const bool answer_due = client.state() == sendling::kStateWaitPort ||
                                    client.state() == sendling::kStateWaitReply;
            if (!answer_due || client.HasInput()) client.Step();
            return done();
          },
          120000);
    };
    ASSERT_TRUE(step_until([&] { return client.state() == sendling::kStateReady; }))
        << "events seen: " << ::testing::PrintToString(codes);
    sendling::BusRecord request =
        sendling::MakeDataRecord("deep", "DeepNestingClient", std::string(2 << 20, '['));
    bool used_up = false;
    ASSERT_EQ(client.Deliver(request, &used_up), 0);
    ASSERT_TRUE(used_up);
    EXPECT_TRUE(step_until([&] {
      return std::find(codes.begin(), codes.end(), sendling::kEventReply) != codes.end();
    })) << "events seen: "
        << ::testing::PrintToString(codes);  // a reply without text: the bus's default
  }
  EXPECT_TRUE(platform::IsProcessAlive(service_.pid));

  const std::string source = MakeSource("after.txt", 10);
  ASSERT_EQ(KelmUmInitialize(0, OnResult), 0);
  KelmUmUpload(source.c_str(), "p");
  ASSERT_TRUE(g_calls.WaitFor([](const std::vector<Call>& calls) {
    for (const Call& c : calls) {
      if (c.code == 4) return true;
    }
    return false;
  }));
  EXPECT_EQ(Last(1), (Seen{4, 1, platform::JoinPath(dest_, "after.txt")}));
}

TEST_F(UploadServiceTest, MissingFileIsRefusedAndASecondUploadOfANameIsKeptApart) {
  StartService();
  ASSERT_EQ(KelmUmInitialize(0, OnResult), 0);
  const std::string missing = platform::JoinPath(root_, "missing.bin");
  KelmUmUpload(missing.c_str(), "p");
  const std::string source = MakeSource("same.txt", 10);
  KelmUmUpload(source.c_str(), "p");
  KelmUmUpload(source.c_str(), "p");
  ASSERT_TRUE(g_calls.WaitFor([](const std::vector<Call>& calls) {
    int done = 0;
    for (const Call& c : calls) done += c.code == 4;
    return done == 2;
  }));
  const std::vector<Seen> answers = Answers();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.front(), (Seen{2, -1, missing}));
  EXPECT_EQ(Last(1), (Seen{4, 1, platform::JoinPath(dest_, "same.txt")}));
  EXPECT_EQ(Last(2), (Seen{4, 2, platform::JoinPath(dest_, "2_same.txt")}));
  EXPECT_EQ(vtest::ReadFile(platform::JoinPath(dest_, "2_same.txt")), vtest::ReadFile(source));
}

// What stands at an upload's name is never written through nor replaced: a link (one to
// nowhere too) and a FIFO send the upload to a name of its own, a second name of another file
// standing at that name fails the upload with both files kept, and a full disk fails it with
// nothing left behind.
TEST_F(UploadServiceTest, WhatStandsAtTheDestinationIsNeitherWrittenThroughNorReplaced) {
  ASSERT_TRUE(platform::CreateDirectories(dest_));
  auto at = [&](const std::string& name) { return platform::JoinPath(dest_, name); };
  const std::string other = platform::JoinPath(root_, "other");
  const std::string outside = platform::JoinPath(root_, "outside.bin");  // not there
  vtest::WriteFile(other, "other");
  vtest::WriteFile(at("second.bin"), "earlier");
  ASSERT_EQ(::symlink(outside.c_str(), at("linked.bin").c_str()), 0);
  ASSERT_EQ(::link(other.c_str(), at("2_second.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo.bin").c_str(), 0600), 0);
  StartService(64);
  ASSERT_EQ(KelmUmInitialize(0, OnResult), 0);
  struct Case {
    std::string name;
    size_t size;
    Seen last;
  } cases[] = {
      {"linked.bin", 10, {4, 1, at("1_linked.bin")}},
      {"second.bin", 10, {5, 2, "cannot write " + at("2_second.bin")}},
      {"large.bin", 300 * 1024, {5, 3, "copy failed"}},
      {"fifo.bin", 10, {4, 4, at("4_fifo.bin")}},
  };
  for (const Case& c : cases)
    ASSERT_EQ(KelmUmUpload(MakeSource(c.name, c.size).c_str(), "p"), 0) << c.name;
  const bool ended = g_calls.WaitFor([](const std::vector<Call>& calls) {
    int ended = 0;
    for (const Call& c : calls) ended += c.code == 4 || c.code == 5;
    return ended == 4;
  });
  for (const Case& c : cases) EXPECT_EQ(Last(c.last.id), c.last) << c.name;
  EXPECT_TRUE(ended);
  if (!ended) {  // lets a service that waits on the FIFO go on
    const int reader = ::open(at("fifo.bin").c_str(), O_RDONLY | O_NONBLOCK);
    StopService();
    ::close(reader);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_EQ(fs::symlink_status(at("linked.bin")).type(), fs::file_type::symlink);
  EXPECT_EQ(fs::symlink_status(at("fifo.bin")).type(), fs::file_type::fifo);
  EXPECT_EQ(vtest::ReadFile(other), "other");
  EXPECT_EQ(vtest::ReadFile(at("2_second.bin")), "other");
  EXPECT_EQ(vtest::ReadFile(at("second.bin")), "earlier");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dest_))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"1_linked.bin", "2_second.bin", "4_fifo.bin",
                                             "fifo.bin", "linked.bin", "second.bin"}));
}

TEST_F(UploadServiceTest, TerminateDropsTheQueueAndInitializeStartsAfresh) {
  // No service yet: the uploads can only wait in the queue.
  ASSERT_EQ(KelmUmInitialize(0, OnResult), 0);
  const std::string dropped_a = MakeSource("dropped_a.txt", 5);
  const std::string dropped_b = MakeSource("dropped_b.txt", 5);
  KelmUmUpload(dropped_a.c_str(), "p");
  KelmUmUpload(dropped_b.c_str(), "p");
  // 258 when the worker's last pass outlasts the 200 ms wait, as on a loaded machine; the
  // next start joins it. Either way the queue is gone.
  EXPECT_THAT(KelmUmTerminate(), ::testing::AnyOf(0, 258));

  StartService();
  ASSERT_EQ(KelmUmInitialize(0, OnResult), 0);
  const std::string kept = MakeSource("kept.txt", 5);
  KelmUmUpload(kept.c_str(), "p");
  // Had the first two survived they would have gone first, ahead of this one.
  ASSERT_TRUE(g_calls.WaitFor([](const std::vector<Call>& calls) {
    for (const Call& c : calls) {
      if (c.code == 4) return true;
    }
    return false;
  }));
  EXPECT_EQ(First(1), (Seen{3, 1, kept}));
  EXPECT_EQ(Last(1), (Seen{4, 1, platform::JoinPath(dest_, "kept.txt")}));
  EXPECT_FALSE(HasCode(g_calls.Calls(), 1, dropped_a));
  EXPECT_FALSE(HasCode(g_calls.Calls(), 1, dropped_b));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dest_)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"kept.txt"});
}

// The service started by a process that is then killed (as a test at its time limit) ends
// too, rather than holding the bus ports against the next run.
TEST_F(UploadServiceTest, EndsWithTheProcessThatStartedIt) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  platform::StartOptions options;
  options.stdout_fd = out[1];
  platform::ProcessHandle starter;
  std::string error;
  const std::string said = platform::JoinPath(root_, "service.err");
  const bool started = platform::CreateProcess(
      "/bin/sh",
      {"-c", "\"$0\" --dest \"$1\" 2>\"$2\" & echo $!; wait", UPLOAD_SERVICE_PATH, dest_, said},
      options, &starter, &error);
  ::close(out[1]);
  std::string pid_text;
  char c;
  while (started && ::read(out[0], &c, 1) == 1 && c != '\n') pid_text += c;
  ::close(out[0]);
  ASSERT_TRUE(started) << error;
  ASSERT_FALSE(pid_text.empty());
  service_.pid = std::stoi(pid_text);  // whatever happens, TearDown ends it
  // Up and serving: it knows its starter by then.
  ASSERT_TRUE(vtest::WaitFor(
      [&] { return vtest::ReadFile(said).find("copying uploads") != std::string::npos; }));
  ASSERT_TRUE(platform::TerminateProcessAtOnce(starter.pid));
  ASSERT_TRUE(vtest::WaitFor([&] { return !platform::IsProcessAlive(service_.pid); }));
  service_ = {};  // gone: its number may soon be another process's
}

}  // namespace
