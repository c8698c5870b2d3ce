// Frame-level behaviour of the hub: fragments, control frames, limits and the ways a
// connection ends, with hand-made frames on a plain socket.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hub_testkit.h"

namespace pzmc_test {
namespace {

constexpr int kText = 0x81, kTextMore = 0x01, kCont = 0x00, kContFin = 0x80;
constexpr int kBinary = 0x82, kClose = 0x88, kPing = 0x89, kPong = 0x8A;
const std::string kCloseNormal("\x03\xe8", 2);

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
  }

  // A client registered under `name`, with its reply and presence texts read.
  void OpenRegistered(RawClient& client, const std::string& name) {
    ASSERT_TRUE(client.Open(hub_.port()));
    std::string reg = Register(name, 1);
    ASSERT_TRUE(client.SendText(reg));
    ASSERT_EQ(client.Next(), Reply(reg, 0));
    ASSERT_EQ(client.Next().find("\"action\":\"list\""), 15u);
    ASSERT_EQ(client.Next().find("\"action\":\"online\""), 15u);
  }

  // Two registered clients, `first_name` before `second_name` in name order; the first has
  // read the presence that the second's name brought too.
  void OpenTwoRegistered(RawClient& first, const std::string& first_name, RawClient& second,
                         const std::string& second_name) {
    OpenRegistered(first, first_name);
    OpenRegistered(second, second_name);
    ASSERT_EQ(first.Next(), ListText({first_name, second_name}));
    ASSERT_EQ(first.Next(), OnlineText({{first_name, 1}, {second_name, 1}}));
  }

  // The close frame with status 1000, then the end of the TCP connection.
  static void ExpectClosedByHub(RawClient& client) {
    Frame frame = client.ReadFrame();
    ASSERT_EQ(frame.status, Frame::kFrame);
    EXPECT_EQ(frame.first_byte, kClose);
    EXPECT_EQ(frame.payload, kCloseNormal);
    client.SendFrame(kClose, kCloseNormal);  // as a client answers, so the hub ends at once
    EXPECT_TRUE(client.WaitEof());
  }

  // With the router held still: a connection opened now leaves its opening queued, so every
  // frame after it must wait too. Its frame's log line is written once the opening is queued.
  void MakeABacklog(RawClient& late) {
    ASSERT_TRUE(late.Open(hub_.port()));
    ASSERT_TRUE(late.SendFrame(kPing, "late"));
    ASSERT_TRUE(hub_.WaitForLog("Frame received (length=4, flags=0x89) [" + late.LogName() + "]."));
  }

  HubProcess hub_;
};

TEST_F(FrameTest, ThreeFramesAreRoutedOnceAsOneMessage) {
  RawClient target, sender;
  OpenRegistered(target, "a");
  ASSERT_TRUE(sender.Open(hub_.port()));
  const std::string message = Msg("logic", "joined", "", "a", "{\"text\":\"one two three\"}");
  ASSERT_TRUE(sender.SendFrame(kTextMore, message.substr(0, 10)));
  ASSERT_TRUE(sender.SendFrame(kCont, message.substr(10, 20)));
  ASSERT_TRUE(sender.SendFrame(kContFin, message.substr(30)));
  EXPECT_EQ(sender.Next(), Reply(message, 0));
  EXPECT_EQ(target.Next(), message);
  EXPECT_EQ(sender.Sync(), "");
  EXPECT_EQ(target.Sync(), "");
}

TEST_F(FrameTest, SixteenFramesAreOneMessage) {
  RawClient sender;
  ASSERT_TRUE(sender.Open(hub_.port()));
  const std::string message =
      Msg("logic", "sixteen", "", "nobody", "\"" + std::string(64, 'x') + "\"");
  std::string frames;
  const size_t piece = (message.size() + 15) / 16;
  for (int i = 0; i < 16; ++i) {
    int first = (i == 0 ? kTextMore : kCont) | (i == 15 ? 0x80 : 0);
    frames += RawClient::EncodeFrame(
        first, message.substr(i * piece, i == 15 ? std::string::npos : piece));
  }
  ASSERT_TRUE(sender.SendRaw(frames));
  EXPECT_EQ(sender.Next(), Reply(message, 0));
}

TEST_F(FrameTest, SeventeenthFrameEndsTheConnectionAndItsName) {
  RawClient fragmenter, watcher;
  OpenTwoRegistered(fragmenter, "frag", watcher, "watch");
  std::string frames = RawClient::EncodeFrame(kTextMore, "{\"type\":");
  for (int i = 0; i < 16; ++i) frames += RawClient::EncodeFrame(kCont, " ");
  ASSERT_TRUE(fragmenter.SendRaw(frames));
  ExpectClosedByHub(fragmenter);
  EXPECT_EQ(watcher.Next(), ListText({"watch"}));
  EXPECT_EQ(watcher.Next(), OnlineText({{"watch", 1}}));
  EXPECT_TRUE(hub_.WaitForLog("Too many message [" + std::string()));
}

TEST_F(FrameTest, PingInsideAFragmentedMessageIsAnsweredAtOnce) {
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  const std::string message = Msg("logic", "x", "", "nobody");
  ASSERT_TRUE(client.SendFrame(kTextMore, message.substr(0, 12)));
  ASSERT_TRUE(client.SendFrame(kPing, "abc"));
  Frame pong = client.ReadFrame();
  ASSERT_EQ(pong.status, Frame::kFrame);
  EXPECT_EQ(pong.first_byte, kPong);
  EXPECT_EQ(pong.payload, "abc");
  ASSERT_TRUE(client.SendFrame(kContFin, message.substr(12)));
  EXPECT_EQ(client.Next(), Reply(message, 0));
}

TEST_F(FrameTest, PingIsAnsweredWithItsPayload) {
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  for (const std::string payload : {"abc", "", "\x01\x02\x03"}) {
    ASSERT_TRUE(client.SendFrame(kPing, payload));
    Frame pong = client.ReadFrame();
    ASSERT_EQ(pong.status, Frame::kFrame);
    EXPECT_EQ(pong.first_byte, kPong);
    EXPECT_EQ(pong.payload, payload);
  }
}

TEST_F(FrameTest, InvalidPayloadsEndTheConnection) {
  const std::string invalid[] = {
      "",
      "[1,2]",
      "null",
      "\"text\"",
      "not json",
      "{\"type\":\"logic\"}",
      "{\"type\":1,\"action\":\"x\",\"from\":\"\",\"to\":\"\"}",
      "{\"type\":\"logic\",\"action\":\"x\",\"from\":null,\"to\":\"\"}",
      Msg("logic", "x", "", "a") + " x",
      Msg("logic", "x", "", "a") + Msg("logic", "x", "", "a"),
      Msg("logic", "x", "", "a").substr(0, 20),
      std::string("\0", 1) + Msg("logic", "x", "", "a"),
  };
  RawClient watcher;
  OpenRegistered(watcher, "watch");
  int count = 0;
  for (const std::string& payload : invalid) {
    SCOPED_TRACE(payload);
    RawClient client;
    ASSERT_TRUE(client.Open(hub_.port()));
    ASSERT_TRUE(client.SendText(payload));
    ExpectClosedByHub(client);
    ++count;
  }
  // A named connection that sends garbage loses its name too.
  RawClient named;
  OpenRegistered(named, "named");
  const std::string named_address = named.LogName();
  ASSERT_EQ(watcher.Next(), ListText({"named", "watch"}));
  ASSERT_EQ(watcher.Next(), OnlineText({{"named", 1}, {"watch", 1}}));
  ASSERT_TRUE(named.SendFrame(kBinary, "[]"));
  ExpectClosedByHub(named);
  EXPECT_EQ(watcher.Next(), ListText({"watch"}));
  EXPECT_EQ(watcher.Next(), OnlineText({{"watch", 1}}));

  // The log is written by its own thread, in order: the last warning brings all before it.
  ASSERT_TRUE(hub_.WaitForLog("Invalid message format [" + named_address + "]."));
  std::string log = hub_.LogText();
  int warnings = 0;
  for (size_t at = log.find("Invalid message format ["); at != std::string::npos;
       at = log.find("Invalid message format [", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, count + 1);
}

TEST_F(FrameTest, PayloadIsReadUpToItsFirstNulAndBinaryFramesCount) {
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  const std::string message = Msg("logic", "x", "", "nobody");
  ASSERT_TRUE(client.SendText(message + std::string("\0garbage", 8)));
  EXPECT_EQ(client.Next(), Reply(message, 0));
  ASSERT_TRUE(client.SendFrame(kBinary, message + " \n\t"));
  EXPECT_EQ(client.Next(), Reply(message, 0));  // the hub answers in text frames
}

TEST_F(FrameTest, CloseFrameIsAnsweredAndTheNameGoes) {
  RawClient leaver, watcher;
  OpenTwoRegistered(leaver, "leaver", watcher, "watch");
  ASSERT_TRUE(leaver.SendFrame(kClose, kCloseNormal));
  ExpectClosedByHub(leaver);
  EXPECT_EQ(watcher.Next(), ListText({"watch"}));
  EXPECT_EQ(watcher.Next(), OnlineText({{"watch", 1}}));
}

TEST_F(FrameTest, LoneContinuationAndPongChangeNothing) {
  RawClient client;
  ASSERT_TRUE(client.Open(hub_.port()));
  ASSERT_TRUE(client.SendFrame(kContFin, "{\"stray\":1}"));
  ASSERT_TRUE(client.SendFrame(kPong, "unasked"));
  EXPECT_EQ(client.Sync(), "");
}

TEST_F(FrameTest, FrameLimitIs16384PayloadBytes) {
  RawClient fits, oversize;
  ASSERT_TRUE(fits.Open(hub_.port()));
  std::string message = Msg("logic", "big", "", "nobody");
  message += std::string(16384 - message.size(), ' ');  // white space after the object is fine
  ASSERT_TRUE(fits.SendText(message));
  EXPECT_EQ(fits.Next(), Reply(Msg("logic", "big", "", "nobody"), 0));

  ASSERT_TRUE(oversize.Open(hub_.port()));
  ASSERT_TRUE(oversize.SendText(message + " "));
  int frames = -1;
  EXPECT_TRUE(oversize.WaitEof(5000, &frames));
  EXPECT_EQ(frames, 0);
  EXPECT_TRUE(hub_.WaitForLog("Catch exception, code="));
  EXPECT_TRUE(hub_.WaitForLog("WebSocket connection closed [" + std::string()));
  EXPECT_EQ(fits.Sync(), "");
}

TEST_F(FrameTest, DroppedTcpConnectionLeavesTheTables) {
  RawClient dropper, watcher;
  // Everything read first: closing with unread data would reset the connection instead.
  OpenTwoRegistered(dropper, "dropper", watcher, "watch");
  const std::string name = dropper.LogName();
  dropper.CloseSocket();
  EXPECT_EQ(watcher.Next(), ListText({"watch"}));
  EXPECT_EQ(watcher.Next(), OnlineText({{"watch", 1}}));
  ASSERT_TRUE(hub_.WaitForLog("WebSocket connection closed [" + name + "]."));
  std::string log = hub_.LogText();
  size_t received = log.find("Frame received (length=0, flags=0x0) [" + name + "].");
  ASSERT_NE(received, std::string::npos) << log;
  EXPECT_LT(received, log.find("WebSocket connection closed [" + name + "]."));
}

// A client that lets more than 300 frames wait loses its connection, with a warning that
// names it. To make frames wait, the hub's routing thread is held still behind a backlog
// while it floods.
TEST_F(FrameTest, FloodOfWaitingFramesEndsTheConnection) {
  RawClient flooder, watcher;
  OpenTwoRegistered(flooder, "flood", watcher, "watch");

  std::string flood;
  for (int i = 0; i < 400; ++i)
    flood += RawClient::EncodeFrame(kText, Msg("logic", "x", "flood", "nobody", std::to_string(i)));
  RawClient late;
  {
    ThreadFreeze frozen(hub_.pid(), "PZmcsConnsMgr");
    ASSERT_TRUE(frozen.ok()) << frozen.error();
    MakeABacklog(late);
    ASSERT_TRUE(flooder.SendRaw(flood));
    // Its reader holds the 301st frame back for a while, then gives up on the connection.
    ASSERT_TRUE(hub_.WaitForLog("WebSocket connection closed [" + flooder.LogName() + "]."));
  }
  const std::string log = hub_.LogText();
  EXPECT_NE(log.find("Warning - Too many frames waiting, connection \"flood\" closed [" +
                     flooder.LogName() + "]."),
            std::string::npos);

  // Its register plus 301 flood frames were read; the 301st was not queued.
  const std::string received = "Frame received (length=";
  const std::string tail = "[" + flooder.LogName() + "].";
  int reads = 0;
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    size_t line = log.rfind('\n', at);
    if (log.compare(line + 1 + 26 + 14, received.size(), received) == 0) ++reads;
  }
  EXPECT_EQ(reads, 1 + 301);

  int frames = -1;
  // The replies to the queued frames come, then the end. (The frames it never read make the
  // hub's close a reset, which may discard replies not yet read here.)
  EXPECT_TRUE(flooder.WaitEof(20000, &frames));
  EXPECT_LE(frames, 300);
  EXPECT_EQ(watcher.Next(20000), ListText({"watch"}));
  EXPECT_EQ(watcher.Next(), OnlineText({{"watch", 1}}));
  EXPECT_EQ(watcher.Sync(), "");
}

// Frames that waited for the router, and frames that come while it works through them and
// after: a sender's messages reach their receiver in the order sent, each reply first.
TEST_F(FrameTest, WaitingAndLaterFramesKeepTheSendersOrder) {
  RawClient sender, receiver;
  OpenTwoRegistered(receiver, "r", sender, "s");

  std::vector<std::string> messages;
  for (int i = 0; i < 400; ++i) messages.push_back(Msg("logic", "n", "s", "r", std::to_string(i)));
  std::string waiting;
  for (int i = 0; i < 100; ++i) waiting += RawClient::EncodeFrame(kText, messages[i]);
  RawClient late;
  {
    ThreadFreeze frozen(hub_.pid(), "PZmcsConnsMgr");
    ASSERT_TRUE(frozen.ok()) << frozen.error();
    MakeABacklog(late);
    ASSERT_TRUE(sender.SendRaw(waiting));
    // Read into the backlog while the router stands still.
    ASSERT_TRUE(hub_.WaitForLog("flags=0x81) [" + sender.LogName() + "].",
                                hub_.LogText().rfind("flags=0x89) [" + late.LogName())));
  }
  for (int i = 100; i < 400; ++i) ASSERT_TRUE(sender.SendText(messages[i]));
  for (const std::string& message : messages) {
    ASSERT_EQ(sender.Next(), Reply(message, 0));
    ASSERT_EQ(receiver.Next(), message);
  }
}

// A peer past its queue's bound is cut once: one line in the log, its queue dropped, and the
// frames routed to it before its end reaches the router are refused at once. The frames for
// it wait behind the held router, so that many are routed right after the cut.
TEST_F(FrameTest, PeerPastItsBoundIsCutOnce) {
  RawClient sleepy, a;
  ASSERT_TRUE(sleepy.Open(hub_.port(), 4096));
  ASSERT_TRUE(sleepy.SendText(Register("sleepy", 1)));
  ASSERT_EQ(sleepy.Next(), Reply(Register("sleepy", 1), 0));
  OpenRegistered(a, "a");
  const std::string big =
      Msg("logic", "fill", "a", "sleepy", "\"" + std::string(16000, 'x') + "\"");
  constexpr int kFrames = 290;  // 4.6 MB: past the bound, within the backlog
  std::string frames;
  for (int i = 0; i < kFrames; ++i) frames += RawClient::EncodeFrame(kText, big);
  std::string stray;
  std::thread reader([&a, &big, &stray] {
    for (int i = 0; i < kFrames && stray.empty(); ++i) {
      std::string got;
      do {
        got = a.Next(20000);
      } while (got.rfind("{\"type\":\"conn\"", 0) == 0);
      if (got != Reply(big, 0)) stray = std::to_string(i) + ": " + got.substr(0, 200);
    }
  });
  RawClient late;
  {
    ThreadFreeze frozen(hub_.pid(), "PZmcsConnsMgr");
    ASSERT_TRUE(frozen.ok()) << frozen.error();
    MakeABacklog(late);
    ASSERT_TRUE(a.SendRaw(frames));
    const std::string last = "Frame received (length=" + std::to_string(big.size()) +
                             ", flags=0x81) [" + a.LogName() + "].";
    size_t read = 0;
    for (int wait = 0; wait < 200 && read < static_cast<size_t>(kFrames); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string log = hub_.LogText();
      read = 0;
      for (size_t at = log.find(last); at != std::string::npos; at = log.find(last, at + 1)) {
        ++read;
      }
    }
    ASSERT_EQ(read, static_cast<size_t>(kFrames)) << "the frames did not all wait";
    // Past its bound a peer is cut once it took nothing for a second: let that second pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  reader.join();
  EXPECT_EQ(stray, "");
  ASSERT_TRUE(hub_.WaitForLog("Peer \"sleepy\" stopped reading"));
  EXPECT_TRUE(sleepy.WaitEof(20000));
  const std::string log = hub_.LogText();
  size_t lines = 0;
  for (size_t at = log.find("Peer \"sleepy\" stopped reading"); at != std::string::npos;
       at = log.find("Peer \"sleepy\" stopped reading", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace pzmc_test
