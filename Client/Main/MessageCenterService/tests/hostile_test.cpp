// The hub facing hostile or careless local peers: frames that break RFC 6455 or carry
// JSON nested past any parser's stack or invalid UTF-8, a peer that stops reading, more
// connections than it serves, a thousand registrations, and the signals that end it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub_testkit.h"

namespace pzmc_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kText = 0x81, kTextMore = 0x01, kCont = 0x00, kClose = 0x88;
constexpr int kStatusNormal = 1000, kStatusProtocolError = 1002;

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
  }
  // A connection lost for no reason of its own is often the hub gone: say what it wrote.
  void TearDown() override {
    if (HasFailure() && !hub_.Running()) ADD_FAILURE() << "the hub ended:\n" << hub_.ConsoleText();
  }

  void OpenRegistered(RawClient& client, const std::string& name, int receive_buffer = 0) {
    ASSERT_TRUE(client.Open(hub_.port(), receive_buffer));
    const std::string reg = Register(name, 1);
    ASSERT_TRUE(client.SendText(reg));
    ASSERT_EQ(client.Next(), Reply(reg, 0));
  }

  // Reads until "list" names exactly `names`: the presence that the peer sees in the end.
  static void ReadUntilList(RawClient& client, const std::vector<std::string>& names) {
    const std::string want = ListText(names);
    std::string text;
    do {
      text = client.Next(20000);
      ASSERT_NE(text.front(), '<') << text;
    } while (text != want);
  }

  HubProcess hub_;
};

// A frame that no client may send, without the mask of RFC 6455 (byte 1 bit 7 clear).
std::string UnmaskedFrame(int first_byte, const std::string& payload) {
  std::string frame(1, static_cast<char>(first_byte));
  frame.push_back(static_cast<char>(payload.size()));
  return frame + payload;
}

// The largest message within the limits (16 frames of 16384 bytes), all of it '['.
std::string DeepNestingIn16Fragments() {
  const std::string piece(16384, '[');
  std::string frames;
  for (int i = 0; i < 16; ++i) {
    frames += RawClient::EncodeFrame((i == 0 ? kTextMore : kCont) | (i == 15 ? 0x80 : 0), piece);
  }
  return frames;
}

struct HostileCase {
  const char* name;
  std::string bytes;  // sent after the handshake
  int close_status;   // of the hub's close frame
  const char* log;    // the warning it writes
};

TEST_F(HostileTest, HostileFramesCostOnlyTheirConnection) {
  const HostileCase cases[] = {
      {"nesting of 262144 levels in 16 fragments", DeepNestingIn16Fragments(), kStatusNormal,
       "Invalid message format ["},
      {"deep nesting inside data",
       RawClient::EncodeFrame(
           kText, Msg("logic", "x", "", "watch", std::string(5000, '[') + std::string(5000, ']'))),
       kStatusNormal, "Invalid message format ["},
      {"invalid UTF-8 in a value",
       RawClient::EncodeFrame(kText, Msg("logic", "x", "", "watch", "\"ab\xff\xfe\"")),
       kStatusNormal, "Invalid message format ["},
      {"overlong UTF-8 in a value",
       RawClient::EncodeFrame(kText, Msg("logic", "x", "", "watch", "\"\xc0\xaf\"")), kStatusNormal,
       "Invalid message format ["},
      {"invalid UTF-8 as a name", RawClient::EncodeFrame(kText, Register("ev\xc3\x28il", 9)),
       kStatusNormal, "Invalid message format ["},
      {"unmasked frame", UnmaskedFrame(kText, Msg("logic", "x", "", "watch")), kStatusProtocolError,
       "Protocol error: unmasked client frame ["},
      {"RSV1 set", RawClient::EncodeFrame(0xC1, Msg("logic", "x", "", "watch")),
       kStatusProtocolError, "Protocol error: reserved bits set ["},
      {"RSV3 set", RawClient::EncodeFrame(0x91, Msg("logic", "x", "", "watch")),
       kStatusProtocolError, "Protocol error: reserved bits set ["},
      {"ping of 200 bytes", RawClient::EncodeFrame(0x89, std::string(200, 'p')),
       kStatusProtocolError, "Protocol error: control frame fragmented or over 125 bytes ["},
      {"fragmented ping", RawClient::EncodeFrame(0x09, "abc"), kStatusProtocolError,
       "Protocol error: control frame fragmented or over 125 bytes ["},
  };
  RawClient watcher;
  OpenRegistered(watcher, "watch");
  watcher.Next();
  watcher.Next();
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient hostile;
    ASSERT_TRUE(hostile.Open(hub_.port()));
    const std::string address = hostile.LogName();
    ASSERT_TRUE(hostile.SendRaw(c.bytes));
    Frame frame = hostile.ReadFrame(10000);
    ASSERT_EQ(frame.status, Frame::kFrame);
    EXPECT_EQ(frame.first_byte, kClose);
    const std::string status{static_cast<char>(c.close_status >> 8),
                             static_cast<char>(c.close_status & 0xFF)};
    EXPECT_EQ(frame.payload, status);
    EXPECT_TRUE(hostile.WaitEof(10000));
    EXPECT_TRUE(hub_.WaitForLog(std::string(c.log) + address + "]."));

    // Nobody else noticed anything, and a fresh client is served.
    EXPECT_EQ(watcher.Sync(), "");
    RawClient fresh;
    ASSERT_TRUE(fresh.Open(hub_.port()));
    const std::string hello = Msg("logic", "hello", "", "watch", "\"\xe4\xb8\xad\"");
    ASSERT_TRUE(fresh.SendText(hello));
    EXPECT_EQ(fresh.Next(), Reply(hello, 0));
    EXPECT_EQ(watcher.Next(), hello);
  }
  EXPECT_TRUE(hub_.Running());
}

// The sender identity: a connection without a name speaks with an empty "from" whatever it
// wrote; a registered one under its own name.
TEST_F(HostileTest, UnregisteredSenderCannotPassForAPeer) {
  RawClient tray, stranger;
  OpenRegistered(tray, "tray");
  tray.Next();
  tray.Next();
  ASSERT_TRUE(stranger.Open(hub_.port()));
  const std::string forged = Msg("logic", "quit", "main", "tray");
  const std::string as_nobody = Msg("logic", "quit", "", "tray");
  ASSERT_TRUE(stranger.SendText(forged));
  EXPECT_EQ(stranger.Next(), Reply(as_nobody, 0));
  EXPECT_EQ(tray.Next(), as_nobody);
}

// A registered peer that reads nothing while it is sent to: the others' exchange goes on
// undelayed, and the hub cuts the stalled one once its queue waited too long.
TEST_F(HostileTest, PeerThatStopsReadingDelaysNobody) {
  RawClient sleepy, a, b;
  OpenRegistered(sleepy, "sleepy", 4096);
  OpenRegistered(a, "a");
  OpenRegistered(b, "b");
  ReadUntilList(a, {"a", "b", "sleepy"});
  a.Next();
  b.Next();
  b.Next();
  // Far more than the socket buffers hold, so the sleepy peer's share waits in the hub.
  const std::string big = Msg("logic", "fill", "a", "all", "\"" + std::string(16000, 'x') + "\"");
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(a.SendText(big));
    ASSERT_EQ(a.Next(), Reply(big, 0));
    ASSERT_EQ(a.Next(), big);
    ASSERT_EQ(b.Next(), big);
  }

  const auto start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    const std::string ping = Msg("logic", "ping", "a", "all", std::to_string(i));
    ASSERT_TRUE(a.SendText(ping));
    ASSERT_EQ(a.Next(), Reply(ping, 0));
    ASSERT_EQ(a.Next(), ping);
    ASSERT_EQ(b.Next(), ping);
    const std::string pong = Msg("logic", "pong", "b", "all", std::to_string(i));
    ASSERT_TRUE(b.SendText(pong));
    ASSERT_EQ(b.Next(), Reply(pong, 0));
    ASSERT_EQ(b.Next(), pong);
    ASSERT_EQ(a.Next(), pong);
  }
  const auto elapsed = Clock::now() - start;
  // 100 messages take milliseconds; a hub that waits on the sleepy peer takes seconds each.
  EXPECT_LT(elapsed, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

  ReadUntilList(a, {"a", "b"});
  ReadUntilList(b, {"a", "b"});
  EXPECT_TRUE(hub_.WaitForLog("Peer \"sleepy\" stopped reading"));
}

TEST_F(HostileTest, ConnectionOverTheLimitIsAnswered503) {
  constexpr int kLimit = 1024;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kLimit; ++i) {
    clients.emplace_back(new RawClient);
    ASSERT_TRUE(clients.back()->Open(hub_.port())) << i;
  }
  RawClient over;
  ASSERT_TRUE(over.Connect(hub_.port()));
  EXPECT_EQ(over.Handshake(), 503);
  EXPECT_TRUE(over.WaitEof());

  // A freed place serves again once its connection has gone.
  clients.back()->CloseSocket();
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    RawClient again;
    ASSERT_TRUE(again.Connect(hub_.port()));
    int status = again.Handshake();
    if (status == 101) {
      served = true;
      EXPECT_EQ(again.Sync(), "");
    } else {
      ASSERT_EQ(status, 503);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(served);
}

// The opening of a connection is bounded as a whole: a request that stops, and one that
// comes a byte at a time, each faster than any one read's time-out, are both dropped.
TEST_F(HostileTest, HandshakeThatNeverComesIsDropped) {
  RawClient silent;
  ASSERT_TRUE(silent.Connect(hub_.port()));
  ASSERT_TRUE(silent.SendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));  // never finished
  EXPECT_TRUE(silent.WaitEof(30000));

  RawClient dripping;
  ASSERT_TRUE(dripping.Connect(hub_.port()));
  ASSERT_TRUE(dripping.SendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: "));
  const auto start = Clock::now();
  bool dropped = false;
  while (!dropped && Clock::now() - start < std::chrono::seconds(20)) {
    dropped = !dripping.SendRaw("x") || dripping.WaitEof(1000);
  }
  EXPECT_TRUE(dropped);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// A thousand peers register one after another while one thread reads them all, as slowly
// as it must. Every registration is answered and every peer sees the whole list in the end.
// Presence changes of a burst go out gathered, yet a message sent right after registering
// reaches the others after the presence that names its sender, and all end with the last state.
TEST_F(HostileTest, GatheredPresenceStillPrecedesWhatFollowsIt) {
  RawClient a, b, c;
  OpenRegistered(a, "a");
  OpenRegistered(b, "b");
  OpenRegistered(c, "c");
  const std::string hello = Msg("logic", "hello", "c", "a", "1");
  ASSERT_TRUE(c.SendText(hello));
  const std::string all = ListText({"a", "b", "c"});
  bool named = false;
  std::string text;
  do {
    text = a.Next(20000);
    ASSERT_NE(text.front(), '<') << text;
    if (text == all) named = true;
  } while (text != hello);
  EXPECT_TRUE(named) << "the message came before the presence naming its sender";
  ReadUntilList(b, {"a", "b", "c"});
  ReadUntilList(c, {"a", "b", "c"});
}

// The next text that is no presence notice ("list", "online"), or what came instead.
std::string NextNotPresence(RawClient& client, int timeout_ms = 20000) {
  std::string text;
  do {
    text = client.Next(timeout_ms);
  } while (text.rfind("{\"type\":\"conn\",\"action\":\"list\",\"from\":\"\"", 0) == 0 ||
           text.rfind("{\"type\":\"conn\",\"action\":\"online\",\"from\":\"\"", 0) == 0);
  return text;
}

// Many senders at once, each read by a receive thread of its own: every sender's frames
// wait, are routed inline or by the manager, all at the same time. Every message arrives,
// in each sender's order and after its reply, and nobody is cut for the hub being busy.
TEST_F(HostileTest, ManySendersAtOnceAllArriveInOrderAndNobodyIsCut) {
  constexpr int kPairs = 40, kMessages = 400;  // more than the backlog each
  std::vector<std::unique_ptr<RawClient>> senders, receivers;
  for (int i = 0; i < kPairs; ++i) {
    senders.emplace_back(new RawClient);
    receivers.emplace_back(new RawClient);
    OpenRegistered(*senders.back(), "s" + std::to_string(i));
    OpenRegistered(*receivers.back(), "r" + std::to_string(i));
  }
  std::atomic<bool> go{false};
  std::vector<std::string> failures(2 * kPairs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    auto message = [i](int k) {
      return Msg("logic", "n", "s" + std::to_string(i), "r" + std::to_string(i), std::to_string(k));
    };
    threads.emplace_back([&, i, message] {
      std::string frames;
      for (int k = 0; k < kMessages; ++k) frames += RawClient::EncodeFrame(kText, message(k));
      while (!go.load()) std::this_thread::yield();
      if (!senders[i]->SendRaw(frames)) failures[2 * i] = "send failed";
      for (int k = 0; k < kMessages && failures[2 * i].empty(); ++k) {
        const std::string got = NextNotPresence(*senders[i]);
        if (got != Reply(message(k), 0))
          failures[2 * i] = "reply " + std::to_string(k) + ": " + got;
      }
    });
    threads.emplace_back([&, i, message] {
      for (int k = 0; k < kMessages && failures[2 * i + 1].empty(); ++k) {
        const std::string got = NextNotPresence(*receivers[i]);
        if (got != message(k)) failures[2 * i + 1] = "forward " + std::to_string(k) + ": " + got;
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "pair " << i / 2;
  const std::string log = hub_.LogText();
  EXPECT_EQ(log.find("Too many frames waiting"), std::string::npos);
  EXPECT_EQ(log.find("stopped reading"), std::string::npos);
}

// A peer that reads late (its messages wait in the hub) while another registers and sends
// to it, and then a third registers: it learns of the sender from a "list" before the
// sender's message, though newer presence came while the older still waited.
TEST_F(HostileTest, LateReaderLearnsOfASenderBeforeItsMessage) {
  RawClient late, filler, watcher;
  OpenRegistered(late, "late", 4096);
  OpenRegistered(filler, "filler");
  OpenRegistered(watcher, "watcher");
  // Far more than the socket buffers hold: what follows waits in the hub's queue for it.
  const std::string big =
      Msg("logic", "fill", "filler", "late", "\"" + std::string(16000, 'x') + "\"");
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(filler.SendText(big));
    ASSERT_EQ(NextNotPresence(filler), Reply(big, 0));
  }
  RawClient x, y;
  OpenRegistered(x, "x");
  const std::string hello = Msg("logic", "hello", "x", "late", "1");
  ASSERT_TRUE(x.SendText(hello));
  ASSERT_EQ(NextNotPresence(x), Reply(hello, 0));
  OpenRegistered(y, "y");
  // The watcher reads: once it sees "y", the same broadcast was queued for the late reader.
  ReadUntilList(watcher, {"filler", "late", "watcher", "x", "y"});

  bool named = false;
  std::string text;
  do {
    text = late.Next(20000);
    ASSERT_NE(text.front(), '<') << text;
    if (text.rfind("{\"type\":\"conn\",\"action\":\"list\"", 0) == 0 &&
        text.find("\"x\"") != std::string::npos) {
      named = true;
    }
  } while (text != hello);
  EXPECT_TRUE(named) << "the message came before any list naming its sender";
  ReadUntilList(late, {"filler", "late", "watcher", "x", "y"});
}

TEST_F(HostileTest, ThousandRegistrationsSettle) {
  constexpr int kPeers = 1000;
  const SettleOutcome out = SettleRegistrations(hub_.port(), kPeers, 20000, 60000);
  ASSERT_TRUE(out.opened);
  EXPECT_FALSE(out.broken) << "a peer lost its connection";
  EXPECT_EQ(out.answered, kPeers) << "first unanswered: " << out.first_unanswered;
  EXPECT_EQ(out.settled, kPeers);
  std::printf("1000 registrations settled in %lld ms\n", out.ms);
  EXPECT_TRUE(hub_.Running());
}

// Every stop signal runs the same orderly end: connections closed, threads joined, the last
// log line written, exit status 0.
TEST(HubSignalTest, StopSignalsEndTheHubInOrder) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    HubProcess hub;
    std::string error;
    ASSERT_TRUE(hub.Start(&error)) << error;
    RawClient client;
    ASSERT_TRUE(client.Open(hub.port()));
    ASSERT_TRUE(client.SendText(Register("tray", 0)));
    ASSERT_EQ(client.Next(), Reply(Register("tray", 0), 0));
    ASSERT_EQ(kill(hub.pid(), signal_number), 0);
    EXPECT_EQ(hub.WaitExit(20000), 0);
    EXPECT_TRUE(client.WaitEof(5000));
    const std::string log = hub.LogText();
    EXPECT_NE(log.find("Signal " + std::to_string(signal_number) + " received, stopping."),
              std::string::npos);
    EXPECT_NE(log.find("PZ Message Center Service stop."), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace pzmc_test
