// PZmcCli against a real hub: the class and the flat functions, the texts they put on the
// wire, delivery before close, errors, and a hub that goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "PZmcCli/PZmcCli.h"
#include "hub_testkit.h"

namespace pzmc_test {
namespace {

// What a client's callback was handed, in order.
class Inbox {
 public:
  // Runs on a thread other than the test's: Next blocks the test's thread, so only a callback from
  // elsewhere can wake it. The text is copied into a string, so the caller's pointer need not
  // outlive the call.
  void Push(const char* text) {
    std::lock_guard<std::mutex> lock(lock_);
    texts_.emplace_back(text);
    ready_.notify_all();
  }
  // The predicate is checked before the first wait, so a text pushed earlier is returned at once,
  // and a spurious wakeup does not end the wait. Silence comes back as the text "<timeout>", which
  // tests compare like any other.
  std::string Next(int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [this] { return !texts_.empty(); })) {
      return "<timeout>";
    }
    std::string text = texts_.front();
    texts_.pop_front();
    return text;
  }
  // Skips texts until `text` comes; false when it did not.
  bool SkipTo(const std::string& text) {
    // The wait of 5 seconds starts anew for each text, so a steady stream of others can stretch
    // the total. Texts passed over are gone for later calls.
    for (std::string next = Next(); next != "<timeout>"; next = Next()) {
      if (next == text) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::string> texts_;
};

// The handlers capture `this`, so a Client has to stay at the address where it was built.
struct Client {
  Client() : cli(nullptr, nullptr) {
    cli.SetHandlers([this](const char* text) { inbox.Push(text); },
                    [this](const char* text) { status.Push(text); });
  }
  Inbox inbox;
  Inbox status;
  // Declared last so that it is destroyed first: both inboxes still exist while the client shuts
  // down and may yet call a handler.
  PZmcc::PZmcClient cli;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
  }
  // Reads away the reply and both presence texts, so the next text in the inbox is one the test
  // itself caused. The ASSERTs return from this helper only; the calling test runs on after a
  // failure.
  void OpenRegistered(Client& c, const std::string& name, int pid) {
    ASSERT_EQ(c.cli.Open(hub_.url().c_str()), PZMC_OK);
    ASSERT_EQ(c.cli.Register(name.c_str(), pid), PZMC_OK);
    ASSERT_TRUE(c.inbox.SkipTo(Reply(Register(name, pid), 0)));
    // Presence texts begin with {"type":"conn", which is 15 characters, so "action" has to start
    // at index 15.
    ASSERT_EQ(c.inbox.Next().find("\"action\":\"list\""), 15u);
    ASSERT_EQ(c.inbox.Next().find("\"action\":\"online\""), 15u);
  }
  HubProcess hub_;
};

TEST_F(ClientTest, RegisterAnswersAndPresenceReachTheCallback) {
  Client snapview;
  ASSERT_EQ(snapview.cli.Open(hub_.url().c_str()), PZMC_OK);
  ASSERT_EQ(snapview.cli.Register("snapview", 4242), PZMC_OK);
  EXPECT_EQ(snapview.inbox.Next(), Reply(Register("snapview", 4242), 0));
  EXPECT_EQ(snapview.inbox.Next(), ListText({"snapview"}));
  EXPECT_EQ(snapview.inbox.Next(), OnlineText({{"snapview", 4242}}));
}

TEST_F(ClientTest, SendPutsObjectsInAsObjectsAndAnythingElseAsText) {
  Client target, sender;
  OpenRegistered(target, "snapview", 1);
  // The sender never registers: its messages carry an empty "from", and no presence texts get in
  // between the messages that the target reads.
  ASSERT_EQ(sender.cli.Open(hub_.url().c_str()), PZMC_OK);
  struct Case {
    const char* data;
    const char* wire;
  };
  // Only text that parses as a whole JSON object goes in as it is, without the white space around
  // it. An array, a number, empty text or a broken object becomes a JSON string, so 42 travels as
  // "42" in quotes, with quotes, backslashes and newlines escaped.
  const Case cases[] = {
      {"{\"w\":640,\"h\":480}", "{\"w\":640,\"h\":480}"},
      {"  {\"nested\":{\"a\":[1,2]}} ", "{\"nested\":{\"a\":[1,2]}}"},
      {"hello", "\"hello\""},
      {"[1,2]", "\"[1,2]\""},
      {"42", "\"42\""},
      {"", "\"\""},
      {"{broken", "\"{broken\""},
      {"say \"hi\"\\\n\xe4\xb8\xad", "\"say \\\"hi\\\"\\\\\\n\xe4\xb8\xad\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ASSERT_EQ(sender.cli.Send("cameraInfo", "snapview", c.data), PZMC_OK);
    const std::string wire = Msg("logic", "cameraInfo", "", "snapview", c.wire);
    EXPECT_EQ(sender.inbox.Next(), Reply(wire, 0));
    EXPECT_EQ(target.inbox.Next(), wire);
  }
}

TEST_F(ClientTest, RegisteredClientSendsUnderItsName) {
  Client hoverbar;
  ASSERT_EQ(hoverbar.cli.Open(hub_.url().c_str()), PZMC_OK);
  // No wait between the two: the send must already carry the new name.
  ASSERT_EQ(hoverbar.cli.Register("hoverbar", 7), PZMC_OK);
  ASSERT_EQ(hoverbar.cli.Send("toolUsed", "all", "{\"tool\":\"pen\"}"), PZMC_OK);
  const std::string wire = Msg("logic", "toolUsed", "hoverbar", "all", "{\"tool\":\"pen\"}");
  // Skips the register reply and the presence texts, which come before the reply to the send.
  ASSERT_TRUE(hoverbar.inbox.SkipTo(Reply(wire, 0)));
  EXPECT_EQ(hoverbar.inbox.Next(), wire);  // "all" includes the sender
}

TEST_F(ClientTest, RefusedRegisterLeavesTheClientUnnamed) {
  Client holder, late;
  OpenRegistered(holder, "eb", 1);
  ASSERT_EQ(late.cli.Open(hub_.url().c_str()), PZMC_OK);
  ASSERT_EQ(late.cli.Register("eb", 2), PZMC_OK);
  // Code 4 is the hub's answer to a name that another connection holds. Register itself returned
  // PZMC_OK, as it reports only that the request went out; the refusal comes through the callback.
  ASSERT_EQ(late.inbox.Next(), Reply(Register("eb", 2), 4));
  ASSERT_EQ(late.cli.Send("x", "eb", "1"), PZMC_OK);
  // Unnamed, a client sends with the empty "from"; nothing is refused.
  const std::string wire = Msg("logic", "x", "", "eb", "\"1\"");
  EXPECT_EQ(late.inbox.Next(), Reply(wire, 0));
  EXPECT_TRUE(holder.inbox.SkipTo(wire));
}

// The flat functions take a plain function pointer, which cannot capture an inbox, so FlatReceive
// finds its target here.
Inbox* g_flat_inbox = nullptr;
void FlatReceive(const char* text) {
  if (g_flat_inbox) g_flat_inbox->Push(text);
}

TEST_F(ClientTest, OneShotMessagesArriveAlthoughCloseFollowsAtOnce) {
  Client book;
  OpenRegistered(book, "eb", 1);
  Inbox flat;
  g_flat_inbox = &flat;
  constexpr int kShots = 20;
  for (int i = 0; i < kShots; ++i) {
    // Odd shots get a callback and even ones none, so both kinds of handle are closed right after
    // a send.
    PZmcHandle handle = PZmcClientCreate(i % 2 ? FlatReceive : nullptr, nullptr);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(PZmcClientOpen(handle, hub_.url().c_str()), PZMC_OK);
    ASSERT_EQ(PZmcClientSend(handle, "audioSaved", "all", std::to_string(i).c_str()), PZMC_OK);
    PZmcClientClose(handle);
    PZmcClientDestroy(handle);
  }
  // Each shot has its own connection, yet the texts are expected in the order 0 to 19.
  for (int i = 0; i < kShots; ++i) {
    EXPECT_EQ(book.inbox.Next(),
              Msg("logic", "audioSaved", "", "all", "\"" + std::to_string(i) + "\""));
  }
  // The ten odd shots, 1 to 19, must also have received their replies: closing may lose neither
  // the message nor its answer.
  for (int i = 1; i < kShots; i += 2) {
    std::string wire = Msg("logic", "audioSaved", "", "all", "\"" + std::to_string(i) + "\"");
    EXPECT_EQ(flat.Next(), Reply(wire, 0));
  }
  g_flat_inbox = nullptr;
}

TEST_F(ClientTest, ErrorsAreCodesNeverCrashes) {
  EXPECT_EQ(PZmcClientOpen(0, hub_.url().c_str()), PZMC_ERR_HANDLE);
  EXPECT_EQ(PZmcClientRegister(12345678, "x", 1), PZMC_ERR_HANDLE);
  EXPECT_EQ(PZmcClientSend(12345678, "a", "b", "c"), PZMC_ERR_HANDLE);
  // These return nothing, so the check is that an unknown handle passes through without a crash.
  PZmcClientClose(12345678);
  PZmcClientDestroy(12345678);

  PZmcHandle handle = PZmcClientCreate(nullptr, nullptr);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(PZmcClientSend(handle, "a", "b", "c"), PZMC_ERR_NOT_OPEN);
  // The handle is valid but not open, and still the answer is PZMC_ERR_HANDLE: null arguments are
  // rejected before the open state is looked at.
  EXPECT_EQ(PZmcClientRegister(handle, nullptr, 1), PZMC_ERR_HANDLE);
  EXPECT_EQ(PZmcClientSend(handle, nullptr, "b", "c"), PZMC_ERR_HANDLE);
  EXPECT_EQ(PZmcClientOpen(handle, "not a url"), PZMC_ERR_CONNECT);
  EXPECT_EQ(PZmcClientOpen(handle, "wss://127.0.0.1:1"), PZMC_ERR_CONNECT);
  uint16_t unused = PickFreePortPair();
  EXPECT_EQ(PZmcClientOpen(handle, ("ws://127.0.0.1:" + std::to_string(unused)).c_str()),
            PZMC_ERR_CONNECT);
  // Three failed opens leave the handle as it was, not open but still valid.
  EXPECT_EQ(PZmcClientSend(handle, "a", "b", "c"), PZMC_ERR_NOT_OPEN);
  PZmcClientClose(handle);
  // Closing and destroying twice must do no harm; after the first destroy the handle counts as
  // unknown, as the last send shows.
  PZmcClientClose(handle);
  PZmcClientDestroy(handle);
  PZmcClientDestroy(handle);
  EXPECT_EQ(PZmcClientSend(handle, "a", "b", "c"), PZMC_ERR_HANDLE);
}

TEST_F(ClientTest, LongMessagesGoInFragmentsUpToTheHubsLimit) {
  Client target, sender;
  OpenRegistered(target, "main", 1);
  ASSERT_EQ(sender.cli.Open(hub_.url().c_str()), PZMC_OK);
  // The data is 100011 bytes, and the hub takes at most 16384 per frame, so at least seven frames
  // are needed.
  const std::string big = "{\"blob\":\"" + std::string(100000, 'b') + "\"}";
  ASSERT_EQ(sender.cli.Send("blob", "main", big.c_str()), PZMC_OK);
  EXPECT_EQ(target.inbox.Next(), Msg("logic", "blob", "", "main", big));
  EXPECT_EQ(sender.inbox.Next(), Reply(Msg("logic", "blob", "", "main", big), 0));

  // The hub joins at most 16 frames of 16384 bytes, 262144 in all. The run of b's alone fills
  // that, so the message cannot fit once its wrapping is added. The client must refuse it before
  // sending, as the hub would end the connection.
  const std::string too_big = "{\"blob\":\"" + std::string(16 * 16384, 'b') + "\"}";
  EXPECT_EQ(sender.cli.Send("blob", "main", too_big.c_str()), PZMC_ERR_TOO_LONG);
  ASSERT_EQ(sender.cli.Send("small", "main", "{}"), PZMC_OK);  // still connected
  // Coming next at the target, this also shows that no part of the refused message was delivered.
  EXPECT_EQ(target.inbox.Next(), Msg("logic", "small", "", "main", "{}"));
}

// Texts from the caller that the hub would refuse or that would overflow a recursive parse.
TEST_F(ClientTest, HostileTextsGetCodesAndTheClientGoesOn) {
  Client target, sender;
  OpenRegistered(target, "main", 1);
  ASSERT_EQ(sender.cli.Open(hub_.url().c_str()), PZMC_OK);

  // Nesting far past any message is no JSON object: it travels as a string.
  const std::string deep(250000, '[');
  // At 250000 bytes plus the envelope this stays below the 262144 limit, so only the nesting is
  // tested, not the length.
  ASSERT_EQ(sender.cli.Send("deep", "main", deep.c_str()), PZMC_OK);
  EXPECT_EQ(target.inbox.Next(), Msg("logic", "deep", "", "main", "\"" + deep + "\""));
  EXPECT_EQ(sender.inbox.Next(), Reply(Msg("logic", "deep", "", "main", "\"" + deep + "\""), 0));

  // Invalid UTF-8 in each place a caller can put it: a byte that never occurs, a lead byte without
  // its continuation, and an overlong form, in data, action and name.
  EXPECT_EQ(sender.cli.Send("bad", "main", "ab\xff"), PZMC_ERR_TEXT);
  EXPECT_EQ(sender.cli.Send("bad\xc3\x28", "main", "{}"), PZMC_ERR_TEXT);
  EXPECT_EQ(sender.cli.Send("bad", "main", "{\"k\":\"\xc0\xaf\"}"), PZMC_ERR_TEXT);
  EXPECT_EQ(sender.cli.Register("ev\xc3\x28il", 2), PZMC_ERR_TEXT);
  ASSERT_EQ(sender.cli.Send("small", "main", "{}"), PZMC_OK);  // still connected, unnamed
  EXPECT_EQ(target.inbox.Next(), Msg("logic", "small", "", "main", "{}"));
}

// A listener that accepts but never answers the handshake (a frozen hub) costs the caller
// a bounded wait and an error code.
TEST(ClientSilentHubTest, OpenAgainstASilentListenerFailsWithinItsBound) {
  uint16_t port = PickFreePortPair();
  ASSERT_NE(port, 0);
  PortBlocker silent(port);  // listens; the kernel completes connections nobody accepts
  ASSERT_TRUE(silent.ok());
  PZmcHandle handle = PZmcClientCreate(nullptr, nullptr);
  ASSERT_NE(handle, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PZmcClientOpen(handle, ("ws://127.0.0.1:" + std::to_string(port)).c_str()),
            PZMC_ERR_CONNECT);
  // A generous ceiling, there to catch an open that hangs rather than to measure the client's own
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(PZmcClientSend(handle, "a", "b", "c"), PZMC_ERR_NOT_OPEN);
  PZmcClientDestroy(handle);
}

TEST_F(ClientTest, LocalhostUrlWorksToo) {
  Client target, sender;
  OpenRegistered(target, "eb", 1);
  std::string url = "ws://localhost:" + std::to_string(hub_.port());
  ASSERT_EQ(sender.cli.Open(url.c_str()), PZMC_OK);
  ASSERT_EQ(sender.cli.Send("bookCmd", "eb", "{}"), PZMC_OK);
  EXPECT_EQ(target.inbox.Next(), Msg("logic", "bookCmd", "", "eb", "{}"));
}

TEST_F(ClientTest, DefaultUrlFollowsTheTestPort) {
  setenv("PZMC_PORT", std::to_string(hub_.port()).c_str(), 1);
  EXPECT_EQ(std::string(PZmcClientDefaultUrl()), hub_.url());
  Client client;
  // A null URL stands for the default one, which follows PZMC_PORT as set above.
  ASSERT_EQ(client.cli.Open(nullptr), PZMC_OK);
  ASSERT_EQ(client.cli.Register("tray", 0), PZMC_OK);
  EXPECT_EQ(client.inbox.Next(), Reply(Register("tray", 0), 0));
}

// One reading of PZMC_PORT for the hub and every client: a port whose second listener (101
// above) would pass 65535 is no port anywhere, nor is anything but plain decimal digits.
TEST(PortRule, OnlyPortsWithRoomForTheSecondListener) {
  // The edge lies at 65434, as 65434 + 101 = 65535; 65435 would need 65536. Unset or empty text
  // means the default port, while 0 marks text that is no usable port.
  const struct {
    const char* text;
    int port;
  } cases[] = {
      {nullptr, PZMC_DEFAULT_PORT},
      {"", PZMC_DEFAULT_PORT},
      {"9980", 9980},
      {"1", 1},
      {"65434", 65434},
      {"65435", 0},
      {"65535", 0},
      {"65536", 0},
      {"0", 0},
      {"-5", 0},
      {"+5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"5x", 0},
      {"0x10", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PZmcClientPortFrom(c.text), c.port) << (c.text ? c.text : "(null)");
  }
  // 65500 + 101 passes 65535, so PZmcClientPortFrom yields 0 and PZmcClientPort falls back to the
  // default.
  setenv("PZMC_PORT", "65500", 1);
  EXPECT_EQ(PZmcClientPort(), PZMC_DEFAULT_PORT);
  setenv("PZMC_PORT", "12345", 1);
  EXPECT_EQ(PZmcClientPort(), 12345);
  unsetenv("PZMC_PORT");
}

TEST_F(ClientTest, HubGoneIsToldAndOpenAgainRecovers) {
  Client hoverbar;
  OpenRegistered(hoverbar, "hoverbar", 5);
  const uint16_t port = hub_.port();
  hub_.Stop();
  EXPECT_EQ(hoverbar.status.Next(), "{\"event\":\"disconnected\"}");
  EXPECT_FALSE(hoverbar.cli.IsOpen());
  // Only failure is required here, not a particular code.
  EXPECT_NE(hoverbar.cli.Send("x", "all", "{}"), PZMC_OK);

  HubProcess again;
  std::string error;
  ASSERT_TRUE(again.StartOn(port, &error)) << error;
  // What Hoverbar does when a send fails: open, register and send again.
  ASSERT_EQ(hoverbar.cli.Open(again.url().c_str()), PZMC_OK);
  // The new hub knows no names, so the client has to register again before its sends carry
  // "hoverbar".
  ASSERT_EQ(hoverbar.cli.Register("hoverbar", 5), PZMC_OK);
  ASSERT_EQ(hoverbar.cli.Send("x", "all", "{}"), PZMC_OK);
  EXPECT_TRUE(hoverbar.inbox.SkipTo(Msg("logic", "x", "hoverbar", "all", "{}")));
  hoverbar.cli.Close();
  // Silence can only be shown by waiting, so the timeout is short. It also proves that the earlier
  // loss was reported just once.
  EXPECT_EQ(hoverbar.status.Next(300), "<timeout>");  // an own close is no loss
}

}  // namespace
}  // namespace pzmc_test
