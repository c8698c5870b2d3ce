// Client and service endpoints on the bus's real ports, both driven from the test thread
// (an endpoint's sockets belong to the one thread that steps it).
#include "BusEndpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusRecord.h"
#include "machine_lock.h"
#include "platform/clock.h"

namespace sendling {
namespace {

const auto* const kBusPorts = vtest::HoldBusPorts();

using namespace std::string_literals;

constexpr char kService[] = "KelmBook2_Upload_EF4D72D0";
constexpr char kClient[] = "KelmBook2_Client_C6B29C9D";
// The bus's ports lie at base + 500 * k (requests) and one above (publications), for k
// below ten. The suite's own base (1627) is shared with every other program and test run on
// the machine that starts a bus; these tests take a base whose twenty ports are all free,
// so nothing outside them sits on a port they expect empty or their own.
bool PortFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));  // as ZeroMQ binds
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return free;
}

uint16_t FreeBusBase() {
  // Below the ephemeral range, so no outgoing connection takes one meanwhile; where to start
  // depends on the process, so parallel runs of these tests try different bases first.
  constexpr int kFirst = 10000, kCount = 17000;
  const int start = static_cast<int>(getpid()) % kCount;
  for (int i = 0; i < kCount; ++i) {
    const int base = kFirst + (start + i * 7) % kCount;
    bool free = true;
    for (int k = 0; k < BusEndpoint::kPortSpan / BusEndpoint::kPortStep && free; ++k)
      free = PortFree(base + k * BusEndpoint::kPortStep) &&
             PortFree(base + 1 + k * BusEndpoint::kPortStep);
    if (free) return static_cast<uint16_t>(base);
  }
  return 1627;
}

const uint16_t kBase = FreeBusBase();

struct Seen {
  int code;
  bool has_text;
  std::string text;
  std::string name;
};

class EndpointTest : public ::testing::Test {
 protected:
  std::unique_ptr<BusEndpoint> MakeClient(const std::string& name) {
    auto endpoint = std::make_unique<BusEndpoint>(kRoleClient, kService, kBase);
    endpoint->set_client_name(name);
    endpoint->set_event_handler([this](const BusEvent& e) { Record(&client_events_, e); });
    return endpoint;
  }

  std::unique_ptr<BusEndpoint> MakeService() {
    auto endpoint = std::make_unique<BusEndpoint>(kRoleService, kService, kBase);
    endpoint->set_event_handler([this](const BusEvent& e) {
      Record(&service_events_, e);
      if (e.code == kEventData && e.reply_length) {
        const std::string reply = reply_for_service_;
        *e.reply_length = std::min(reply.size(), *e.reply_length);
        reply.copy(e.reply, *e.reply_length);
      }
    });
    return endpoint;
  }

  static void Record(std::vector<Seen>* into, const BusEvent& e) {
    into->push_back({e.code, e.text != nullptr,
                     e.text ? std::string(e.text, e.length) : std::string(), e.name});
  }

  // Steps every endpoint until `done`; the bound only guards against a hang. A client
  // waiting on the port of a service in `endpoints` is stepped only once the answer is
  // there: its empty polls are for ports nobody answers on, and a loaded machine must not
  // use them up while the service's answer is still on its way.
  bool PumpUntil(const std::vector<BusEndpoint*>& endpoints, const std::function<bool()>& done,
                 const std::function<void()>& extra = nullptr) {
    auto answer_due = [&](const BusEndpoint* client) {
      if (client->role() != kRoleClient ||
          (client->state() != kStateWaitPort && client->state() != kStateWaitReply))
        return false;
      for (const BusEndpoint* service : endpoints)
        if (service->role() == kRoleService && service->state() == kStateReady &&
            service->request_port() == client->request_port())
          return true;
      return false;
    };
    for (int pass = 0; pass < 4000; ++pass) {
      if (done()) return true;
      for (BusEndpoint* endpoint : endpoints)
        if (!answer_due(endpoint) || endpoint->HasInput()) endpoint->Step();
      if (extra) extra();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  // Publishes numbered probes until the client has seen one: from then on its subscription is
  // in place. Then waits for the last one sent, as a probe still on its way would otherwise
  // arrive among the case's own publications (they come in the order sent).
  void WaitSubscribed(BusEndpoint* service, BusEndpoint* client, const std::string& to) {
    int pass = 0, sent = 0;
    bool seen = false;
    ASSERT_TRUE(PumpUntil(
        {service, client},
        [&] {
          for (const Seen& s : client_events_) {
            if (s.code != kEventData || s.text.rfind("probe ", 0) != 0) continue;
            seen = true;
            if (s.text == "probe " + std::to_string(sent)) return true;
          }
          return false;
        },
        [&] {
          if (!seen && pass++ % 10 == 0) {
            BusRecord probe = MakeDataRecord("", to, "probe " + std::to_string(++sent));
            bool used_up = false;
            service->Deliver(probe, &used_up);
          }
        }));
    client_events_.clear();
  }

  int Count(const std::vector<Seen>& events, int code) const {
    int n = 0;
    for (const Seen& s : events) n += s.code == code;
    return n;
  }

  std::vector<Seen> client_events_;
  std::vector<Seen> service_events_;
  std::string reply_for_service_;
};

TEST_F(EndpointTest, ClientFindsTheServiceAndGetsOnlyItsOwnAndBroadcastPublications) {
  auto service = MakeService();
  auto client = MakeClient(kClient);
  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));
  EXPECT_EQ(service->request_port(), kBase);
  EXPECT_EQ(service->publish_port(), kBase + 1);
  EXPECT_EQ(client->request_port(), kBase);
  EXPECT_EQ(client->publish_port(), kBase + 1);
  EXPECT_EQ(Count(client_events_, kEventReady), 1);
  EXPECT_EQ(Count(service_events_, kEventReady), 1);
  WaitSubscribed(service.get(), client.get(), kClient);

  const std::pair<std::string, std::string> sent[] = {
      {"SomeoneElse", "for another client"},
      {kClient, "for me"},
      {"", "for everybody"},
  };
  for (const auto& s : sent) {
    BusRecord record = MakeDataRecord("", s.first, s.second);
    bool used_up = false;
    EXPECT_EQ(service->Deliver(record, &used_up), 0);
    EXPECT_TRUE(used_up);
  }
  ASSERT_TRUE(PumpUntil({service.get(), client.get()},
                        [&] { return Count(client_events_, kEventData) == 2; }));
  EXPECT_EQ(client_events_[0].text, "for me");
  EXPECT_EQ(client_events_[1].text, "for everybody");
}

TEST_F(EndpointTest, ClientWithoutANameHearsEveryPublication) {
  auto service = MakeService();
  auto client = MakeClient("");
  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));
  WaitSubscribed(service.get(), client.get(), "AnyClient");
  BusRecord record = MakeDataRecord("", "YetAnotherClient", "heard");
  bool used_up = false;
  service->Deliver(record, &used_up);
  ASSERT_TRUE(PumpUntil({service.get(), client.get()},
                        [&] { return Count(client_events_, kEventData) == 1; }));
  EXPECT_EQ(client_events_[0].text, "heard");
}

TEST_F(EndpointTest, RequestsReachTheServiceAndRepliesComeBack) {
  auto service = MakeService();
  auto client = MakeClient(kClient);
  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));

  struct Case {
    std::string reply;  // what the service's owner answers; empty: the default reply
    bool has_text;
  };
  const Case cases[] = {{"result text", true}, {"", false}, {std::string(5000, 'x'), true}};
  for (const Case& c : cases) {
    client_events_.clear();
    service_events_.clear();
    reply_for_service_ = c.reply;
    BusRecord request = MakeDataRecord("upload1", "ignored", "request text");
    bool used_up = false;
    ASSERT_EQ(client->Deliver(request, &used_up), 0);
    EXPECT_TRUE(used_up);
    EXPECT_EQ(client->state(), kStateWaitReply);
    ASSERT_TRUE(PumpUntil({service.get(), client.get()},
                          [&] { return Count(client_events_, kEventReply) == 1; }));
    EXPECT_EQ(client->state(), kStateReady);
    ASSERT_EQ(Count(service_events_, kEventData), 1);
    EXPECT_EQ(service_events_[0].text, "request text");
    EXPECT_EQ(service_events_[0].name, kClient);  // the client's own name, not the record's
    const Seen& reply = client_events_.back();
    EXPECT_EQ(reply.has_text, c.has_text);
    // A reply longer than the 4096-byte buffer is cut, never written past it.
    EXPECT_EQ(reply.text, c.reply.substr(0, BusEndpoint::kReplyBufferSize));
  }
}

TEST_F(EndpointTest, UnansweredRequestFailsAfterTwentyOneEmptyPolls) {
  auto service = MakeService();
  auto client = MakeClient(kClient);
  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));
  BusRecord request = MakeDataRecord("upload1", "", "never answered");
  bool used_up = false;
  ASSERT_EQ(client->Deliver(request, &used_up), 0);
  // The service is not stepped, so no reply can come.
  for (int poll = 0; poll < BusEndpoint::kMaxEmptyPolls; ++poll) {
    client->Step();
    ASSERT_EQ(client->state(), kStateWaitReply) << poll;
  }
  client->Step();
  EXPECT_EQ(client->state(), kStateFailed);
  EXPECT_EQ(Count(client_events_, kEventFailed), 1);
  EXPECT_EQ(Count(client_events_, kEventRequestFailed), 0);  // the sent one is not reported
  client->Step();                                            // starts over from the base port
  EXPECT_EQ(client->state(), kStateWaitPort);
  EXPECT_EQ(client->request_port(), kBase);
}

class EndpointClockTest : public EndpointTest {
 protected:
  void SetUp() override { platform::SetTestClock(1000, platform::UnixTimeMs()); }
  void TearDown() override { platform::ResetTestClock(); }
};

TEST_F(EndpointClockTest, RequestsWaitWhileNotReadyAndExpireAfterHalfASecond) {
  auto service = MakeService();
  auto client = MakeClient(kClient);

  BusRecord early = MakeDataRecord("upload1", "", "early");
  bool used_up = true;
  EXPECT_EQ(client->Deliver(early, &used_up), 0);
  EXPECT_FALSE(used_up);  // not started yet: kept

  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));
  BusRecord first = MakeDataRecord("upload1", "", "first");
  BusRecord second = MakeDataRecord("upload1", "", "second");
  ASSERT_EQ(client->Deliver(first, &used_up), 0);
  EXPECT_TRUE(used_up);
  EXPECT_EQ(client->Deliver(second, &used_up), 0);
  EXPECT_FALSE(used_up);  // held behind the unanswered first one
  EXPECT_EQ(Count(client_events_, kEventRequestFailed), 0);

  platform::AdvanceTestClock(700);
  EXPECT_EQ(client->Deliver(second, &used_up), 0);
  EXPECT_TRUE(used_up);
  ASSERT_EQ(Count(client_events_, kEventRequestFailed), 1);
  EXPECT_EQ(client_events_.back().text, "second");
}

TEST_F(EndpointTest, UnwritableRequestFailsTheEndpoint) {
  auto service = MakeService();
  auto client = MakeClient(kClient);
  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));
  BusRecord broken;  // kind 0 never expires and never serialises
  broken.text = "broken";
  bool used_up = false;
  EXPECT_EQ(client->Deliver(broken, &used_up), -1);
  EXPECT_TRUE(used_up);
  EXPECT_EQ(client->state(), kStateFailed);
  ASSERT_EQ(Count(client_events_, kEventRequestFailed), 1);
  EXPECT_EQ(client_events_.back().text, "broken");
}

// Something on the base port that accepts connections but never speaks the bus.
class SilentListener {
 public:
  explicit SilentListener(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Past connections of earlier tests may linger in TIME_WAIT; a listening socket still
    // keeps everybody else off the port.
    int on = 1;
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
          listen(fd_, 16) == 0;
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(EndpointTest, BusyBasePortMovesServiceAndClientToTheNextPort) {
  SilentListener busy(kBase);
  ASSERT_TRUE(busy.ok());
  auto service = MakeService();
  auto client = MakeClient(kClient);
  ASSERT_TRUE(
      PumpUntil({service.get(), client.get()}, [&] { return client->state() == kStateReady; }));
  EXPECT_EQ(service->request_port(), kBase + 500);
  EXPECT_EQ(service->publish_port(), kBase + 1);
  EXPECT_EQ(client->request_port(), kBase + 500);
  EXPECT_EQ(client->publish_port(), kBase + 1);
  EXPECT_EQ(Count(client_events_, kEventFailed), 0);
}

TEST_F(EndpointTest, PortReplyThatIsNoNumberMovesTheClientOn) {
  void* context = zmq_ctx_new();
  void* fake = zmq_socket(context, ZMQ_REP);
  int linger = 0;
  zmq_setsockopt(fake, ZMQ_LINGER, &linger, sizeof(linger));
  ASSERT_EQ(zmq_bind(fake, BusAddress(kBase).c_str()), 0);

  auto client = MakeClient(kClient);
  bool answered = false;
  const bool moved = PumpUntil(
      {client.get()}, [&] { return answered && client->request_port() == kBase + 500; },
      [&] {
        char buffer[256];
        if (zmq_recv(fake, buffer, sizeof(buffer), ZMQ_DONTWAIT) >= 0) {
          const std::string reply = "1\0"s + kService + "\0not a port"s;
          zmq_send(fake, reply.data(), reply.size(), 0);
          answered = true;
        }
      });
  EXPECT_TRUE(moved);
  EXPECT_EQ(client->state(), kStateWaitPort);
  EXPECT_EQ(Count(client_events_, kEventReady), 0);
  client.reset();
  zmq_close(fake);
  zmq_ctx_term(context);
}

TEST_F(EndpointTest, NoServiceOnAnyOfTenPortsFailsThenStartsOver) {
  auto client = MakeClient(kClient);
  client->Step();
  ASSERT_EQ(client->state(), kStateWaitPort);
  std::vector<uint16_t> ports{client->request_port()};
  while (client->state() == kStateWaitPort && ports.size() < 20) {
    client->Step();
    if (client->state() == kStateWaitPort && client->request_port() != ports.back()) {
      ports.push_back(client->request_port());
    }
  }
  std::vector<uint16_t> expected;
  for (int offset : {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500})
    expected.push_back(static_cast<uint16_t>(kBase + offset));
  EXPECT_EQ(ports, expected);
  EXPECT_EQ(client->state(), kStateFailed);
  EXPECT_EQ(Count(client_events_, kEventFailed), 1);
  client->Step();
  EXPECT_EQ(client->state(), kStateWaitPort);
  EXPECT_EQ(client->request_port(), kBase);
}

TEST_F(EndpointTest, ServiceAnswersControlRequestsAndEverythingElse) {
  auto service = MakeService();
  ASSERT_TRUE(PumpUntil({service.get()}, [&] { return service->state() == kStateReady; }));
  void* context = zmq_ctx_new();
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"1\0"s + kService + "\0__QUERY_PORT__"s,
       "1\0"s + kService + "\0"s + std::to_string(kBase + 1)},
      {"1\0"s + kService + "\0__topic_broadcast__"s, "1\0"s + kService + "\0__topic_broadcast__"s},
      {"1\0OtherService\0__QUERY_PORT__"s, ""},
      {"1\0"s + kService + "\0something else"s, ""},
      {"garbage", ""},
      {"2\0C\0data"s, "1\0C\0__DFT_REQ__"s},
  };
  for (const Case& c : cases) {
    void* req = zmq_socket(context, ZMQ_REQ);
    int linger = 0;
    zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof(linger));
    ASSERT_EQ(zmq_connect(req, BusAddress(kBase).c_str()), 0);
    ASSERT_EQ(zmq_send(req, c.request.data(), c.request.size(), 0),
              static_cast<int>(c.request.size()));
    std::string reply;
    bool got = false;
    ASSERT_TRUE(PumpUntil(
        {service.get()}, [&] { return got; },
        [&] {
          char buffer[256];
          const int n = zmq_recv(req, buffer, sizeof(buffer), ZMQ_DONTWAIT);
          if (n >= 0) {
            reply.assign(buffer, static_cast<size_t>(n));
            got = true;
          }
        }));
    EXPECT_EQ(reply, c.reply);
    zmq_close(req);
  }
  zmq_ctx_term(context);
  EXPECT_EQ(service->state(), kStateReady);
}

}  // namespace
}  // namespace sendling
