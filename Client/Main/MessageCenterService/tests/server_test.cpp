// The hub as a process: single instance, its two ports, HTTP requests that are no WebSocket,
// refused web origins, many clients, a peer that stops reading, and its log file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "hub_testkit.h"

namespace pzmc_test {
namespace {

class ServerTest : public ::testing::Test {
 protected:
  void Start() {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
  }
  HubProcess hub_;
};

TEST_F(ServerTest, SecondInstanceEndsWithMinusOneAndLeavesTheFirstAlone) {
  Start();
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  ASSERT_TRUE(client.SendText(Register("tray", 0)));
  ASSERT_EQ(client.Next(), Reply(Register("tray", 0), 0));
  client.Next();
  client.Next();
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The first hub may still be logging its replies, so count start lines, not bytes.
  const std::string start_line = "PZ Message Center Service start.";
  ASSERT_EQ(count(hub_.LogText(), start_line), 1u);

  EXPECT_EQ(hub_.RunSecondInstance(), -1);

  EXPECT_TRUE(hub_.Running());
  EXPECT_EQ(count(hub_.LogText(), start_line), 1u);  // the second one never started
  EXPECT_EQ(count(hub_.LogText(), "Begin to listen"), 2u);
  const std::string ask = Msg("conn", "list", "", "");
  ASSERT_TRUE(client.SendText(ask));
  EXPECT_EQ(client.Next(), Reply(ask, 0));
  EXPECT_EQ(client.Next(), ListText({"tray"}));
}

TEST_F(ServerTest, BothPortsReachTheSameHub) {
  Start();
  RawClient first, second;
  ASSERT_TRUE(first.Open(hub_.port()));
  ASSERT_TRUE(second.Open(static_cast<uint16_t>(hub_.port() + 101)));
  ASSERT_TRUE(first.SendText(Register("main", 1)));
  ASSERT_EQ(first.Next(), Reply(Register("main", 1), 0));
  first.Next();
  first.Next();
  const std::string hello = Msg("logic", "hello", "", "main", "{\"n\":1}");
  ASSERT_TRUE(second.SendText(hello));
  EXPECT_EQ(second.Next(), Reply(hello, 0));
  EXPECT_EQ(first.Next(), hello);
}

TEST_F(ServerTest, TakenSecondPortIsLoggedAndTheFirstServes) {
  uint16_t port = PickFreePortPair();
  ASSERT_NE(port, 0);
  PortBlocker blocker(static_cast<uint16_t>(port + 101));
  ASSERT_TRUE(blocker.ok());
  std::string error;
  ASSERT_TRUE(hub_.StartOn(port, &error)) << error;
  std::string log = hub_.LogText();
  size_t failed = log.find("Failed to listen localhost:" + std::to_string(port + 101) + ", msg: ");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(failed, log.find("PZ Message Center Service start.")) << log;
  RawClient client;
  ASSERT_TRUE(client.Open(port));
  EXPECT_EQ(client.Sync(), "");
}

TEST_F(ServerTest, NoPortToListenOnEndsTheProcessWithMinusOne) {
  uint16_t port = PickFreePortPair();
  ASSERT_NE(port, 0);
  PortBlocker first(port), second(static_cast<uint16_t>(port + 101));
  ASSERT_TRUE(first.ok() && second.ok());
  std::string error;
  EXPECT_FALSE(hub_.StartOn(port, &error));
  EXPECT_NE(error.find("ended with -1"), std::string::npos) << error;
  EXPECT_NE(hub_.LogText().find("Failed to start PZ Message Center Service."), std::string::npos);
}

TEST_F(ServerTest, PlainGetIsLoggedAndLeavesNoConnection) {
  Start();
  RawClient plain;
  ASSERT_TRUE(plain.Connect(hub_.port()));
  const std::string name = plain.LogName();
  ASSERT_TRUE(plain.SendRaw("GET /status?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(hub_.WaitForLog("WebSocket connection closed [" + name + "]."));
  std::string log = hub_.LogText();
  EXPECT_NE(log.find("] Information - Request from " + name + ": GET /status?x=1 HTTP/1.1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] Error - "), std::string::npos) << log;
  EXPECT_EQ(log.find("WebSocket connection established [" + name + "]"), std::string::npos);
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  EXPECT_EQ(client.Sync(), "");
}

TEST_F(ServerTest, HttpStatusOfRequestsThatAreNoWebSocket) {
  Start();
  struct Case {
    const char* request;
    int status;
    const char* header;  // a header the answer must carry, or ""
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       400, "Sec-WebSocket-Version: 13"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       400, ""},
      {"GET /any/path HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       101, "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client;
    ASSERT_TRUE(client.Connect(hub_.port()));
    ASSERT_TRUE(client.SendRaw(c.request));
    EXPECT_EQ(client.ReadAnswer(), c.status) << client.handshake_answer();
    EXPECT_NE(client.handshake_answer().find(c.header), std::string::npos)
        << client.handshake_answer();
  }
}

TEST_F(ServerTest, WebOriginsOtherThanThisMachineAreRefused) {
  Start();
  struct Case {
    const char* origin;  // nullptr: no Origin header
    int status;
  };
  const Case cases[] = {
      {nullptr, 101},
      {"http://localhost:3000", 101},
      {"http://127.0.0.1", 101},
      {"https://[::1]:8443", 101},
      {"HTTP://LOCALHOST", 101},
      {"file://", 101},
      {"null", 101},
      {"chrome-extension://abcdefghijklmnop", 101},
      {"app://front-end", 101},
      {"http://evil.example", 403},
      {"https://example.com:443", 403},
      {"HTTP://EVIL.EXAMPLE", 403},
      {"http://localhost.evil.example", 403},
      {"http://127.0.0.1.evil.example", 403},
      {"http://192.168.1.5:9980", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin ? c.origin : "(none)");
    RawClient client;
    ASSERT_TRUE(client.Connect(hub_.port()));
    std::string header = c.origin ? std::string("Origin: ") + c.origin + "\r\n" : std::string();
    EXPECT_EQ(client.Handshake("/", header), c.status) << client.handshake_answer();
    if (c.status == 101) {
      EXPECT_EQ(client.Sync(), "");
    }
  }
}

TEST_F(ServerTest, SilentConnectionStaysOpen) {
  Start();
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  // Longer than the receive thread's one-second look at its open flag, twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(client.Sync(), "");
}

TEST_F(ServerTest, ManyClientsAreServedAtOnce) {
  Start();
  constexpr int kClients = 120;  // far beyond a default pool of 16 threads
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<std::string> names;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(new RawClient);
    ASSERT_TRUE(clients.back()->Open(hub_.port())) << i;
    char name[8];
    std::snprintf(name, sizeof name, "c%03d", i);
    names.push_back(name);
    ASSERT_TRUE(clients.back()->SendText(Register(name, i)));
  }
  for (int i = 0; i < kClients; ++i) {
    std::string text;
    do {
      text = clients[i]->Next();
      ASSERT_NE(text.front(), '<') << i << ": " << text;
    } while (text != Reply(Register(names[i], i), 0));
  }
  RawClient asker;
  ASSERT_TRUE(asker.Open(hub_.port()));
  const std::string ask = Msg("conn", "list", "", "");
  ASSERT_TRUE(asker.SendText(ask));
  EXPECT_EQ(asker.Next(), Reply(ask, 0));
  EXPECT_EQ(asker.Next(), ListText(names));
}

// A peer that stops reading must not stop the hub for everyone: once a write to it has
// waited too long the hub drops it and goes on.
TEST_F(ServerTest, PeerThatStopsReadingIsDroppedAndTheHubGoesOn) {
  Start();
  RawClient stuffer, probe, watcher;
  ASSERT_TRUE(watcher.Open(hub_.port()));
  ASSERT_TRUE(watcher.SendText(Register("watch", 1)));
  ASSERT_EQ(watcher.Next(), Reply(Register("watch", 1), 0));
  watcher.Next();
  watcher.Next();
  ASSERT_TRUE(stuffer.Open(hub_.port(), 4096));
  ASSERT_TRUE(stuffer.SendText(Register("stuffer", 2)));
  ASSERT_EQ(watcher.Next(), ListText({"stuffer", "watch"}));
  watcher.Next();
  ASSERT_TRUE(probe.Open(hub_.port()));
  const std::string big = Msg("logic", "x", "", "nobody", "\"" + std::string(16000, 'x') + "\"");
  const std::string ask = Msg("conn", "list", "", "");
  // Every message earns the stuffer a reply it never reads. Far more than any socket buffers
  // hold makes the hub's writes to it stall for sure; our own send fails once the hub has
  // given up on the connection.
  for (int i = 0; i < 2000 && stuffer.SendText(big); ++i) {
  }
  ASSERT_TRUE(probe.SendText(ask));
  // The stuffer still holds its socket open; the hub gives up on it by itself.
  EXPECT_EQ(probe.Next(60000), Reply(ask, 0));
  EXPECT_EQ(watcher.Next(60000), ListText({"watch"}));
  EXPECT_EQ(watcher.Next(), OnlineText({{"watch", 1}}));
}

// `count` messages from `from` to "b" in batches, each answered and forwarded; the number
// forwarded.
int Exchange(RawClient& from, RawClient& to, int count) {
  constexpr int kBatch = 100;
  const std::string text = Msg("logic", "load", "a", "b", "{\"pad\":\"0123456789abcdef\"}");
  const std::string frame = RawClient::EncodeFrame(0x81, text);
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += frame;
  int forwarded = 0;
  for (int sent = 0; sent < count; sent += kBatch) {
    if (!from.SendRaw(batch)) return forwarded;
    for (int i = 0; i < kBatch; ++i) {
      if (from.Next() != Reply(text, 0)) return forwarded;
      if (to.Next() != text) return forwarded;
      ++forwarded;
    }
  }
  return forwarded;
}

// The tray gives the hub its own standard error, which may be a pipe that nobody reads (a
// pager that stopped, a terminal gone). That console must cost the hub its copy of the log
// and nothing else: routing goes on, memory stays bounded, a stop signal still ends it, and
// then a new hub can take its place.
TEST_F(ServerTest, UnreadConsoleCostsOnlyItsCopyOfTheLog) {
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  hub_.UseConsole(console[1]);
  Start();
  close(console[1]);
  RawClient a, b;
  for (auto* peer : {&a, &b}) {
    const std::string name = peer == &a ? "a" : "b";
    ASSERT_TRUE(peer->Open(hub_.port()));
    ASSERT_TRUE(peer->SendText(Register(name, 1)));
    ASSERT_EQ(peer->Next(), Reply(Register(name, 1), 0));
  }
  for (auto* peer : {&a, &b}) {  // presence of the two registrations read
    std::string text;
    do {
      text = peer->Next();
      ASSERT_NE(text.front(), '<') << text;
    } while (text != ListText({"a", "b"}));
    ASSERT_EQ(peer->Next(), OnlineText({{"a", 1}, {"b", 1}}));
  }

  // Far more log lines than the pipe holds: the console is full from here on.
  constexpr int kWarmUp = 5000, kMore = 60000;
  ASSERT_EQ(Exchange(a, b, kWarmUp), kWarmUp);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = RssKb(hub_.pid());
  ASSERT_EQ(Exchange(a, b, kMore), kMore);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long after = RssKb(hub_.pid());
  // A log that kept every line it could not write would grow with every message.
  EXPECT_LT(after - before, 16 * 1024) << "kB before " << before << ", after " << after;

  ASSERT_EQ(kill(hub_.pid(), SIGTERM), 0);
  EXPECT_EQ(hub_.WaitExit(10000), 0) << "the stop waits for the console";
  const uint16_t port = hub_.port();
  hub_.Stop();  // when it did not end
  std::remove(hub_.LogPath().c_str());
  std::string error;
  EXPECT_TRUE(hub_.StartOn(port, &error)) << error;
  close(console[0]);
}

// Nobody else may listen on the hub's port beside it, not even with SO_REUSEPORT: the kernel
// would hand part of the clients to the other listener.
TEST_F(ServerTest, NoSecondListenerCanShareTheHubsPort) {
  Start();
  for (uint16_t port : {hub_.port(), static_cast<uint16_t>(hub_.port() + 101)}) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
    close(fd);
  }
}

TEST_F(ServerTest, LogFileBesideTheProgramWithItsPattern) {
  Start();
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  EXPECT_EQ(client.Sync(), "");
  ASSERT_TRUE(hub_.WaitForLog("Frame send (length="));
  EXPECT_EQ(hub_.LogPath(), hub_.suite_dir() + "/tools/logs/PZmcServer.log");
  std::istringstream lines(hub_.LogText());
  const std::regex pattern(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (Information|Warning|Error) - .+)");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // POCO's weekly rotation dates the file with a comment line of its own.
    if (line.rfind("# Log file created/rotated ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    ++count;
  }
  EXPECT_GE(count, 6);
  EXPECT_NE(hub_.LogText().find(
                "] Information - Begin to listen localhost:" + std::to_string(hub_.port()) + "\n"),
            std::string::npos);
  EXPECT_NE(hub_.LogText().find("] Information - WebSocket connection established [" +
                                client.LogName() + "]."),
            std::string::npos);
}

TEST_F(ServerTest, UnwritableLogFolderDoesNotStopTheHub) {
  // A file where the "logs" folder should be.
  std::ofstream(hub_.suite_dir() + "/tools/logs") << "not a folder";
  uint16_t port = PickFreePortPair();
  ASSERT_NE(port, 0);
  std::string error;
  ASSERT_TRUE(hub_.StartOn(port, &error, false)) << error;
  RawClient client;
  ASSERT_TRUE(client.Open(port));
  EXPECT_EQ(client.Sync(), "");
  EXPECT_TRUE(hub_.Running());
}

}  // namespace
}  // namespace pzmc_test
