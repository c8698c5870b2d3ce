// Hub benchmark: N registered PZmcCli clients exchange "logic" messages through a real
// PZmcServer (with its normal logging). Prints forwarded messages per second (pipelined ring
// traffic), round-trip latency p50/p99 (ping-pong pairs), the hub's memory per idle
// connection and how long a thousand registrations take to settle. Not a test: the figures
// depend on the machine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "hub_testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

using pzmc_test::RssKb;

// Measures a running hub from the client side, first under load and then at rest. Run connects n
// peers, floods the ring with one sender thread per peer, then times single messages between
// pairs; main repeats this for 1, 10 and 100 clients on the same hub before measuring idle
// connections and registrations. Wire's callbacks link the phases: they count replies, which pace
// the senders, count forwards, which give the throughput, and match sequence numbers, which give
// the round trips. A text without a sequence number reads as -1.
long SeqOf(const char* text) {
  const char* at = std::strstr(text, "\"seq\":");
  return at ? std::atol(at + 6) : -1;
}

// Held by pointer and never moved, because the callbacks keep a reference to it. The counters are
// atomic; lock guards sent_at, waiting_seq and rtt_us, which the callback and the pinging thread
// share. A waiting_seq of -1 means no ping is in flight.
struct Peer {
  std::string name;
  PZmcc::PZmcClient cli{nullptr, nullptr};
  std::atomic<long> replies{0};
  std::atomic<long> forwards{0};
  std::mutex lock;
  std::condition_variable cv;
  // Latency: send time of the ping in flight, and the samples.
  Clock::time_point sent_at;
  long waiting_seq = -1;
  std::vector<double> rtt_us;
  std::string partner;
  bool echo = false;
};

// Sorts incoming texts into answers to the peer's own requests, which carry "return", and messages
// forwarded from a peer. The 15 characters compared are exactly {"type":"logic", so the type must
// come first in the frame.
void Wire(Peer& p) {
  p.cli.SetHandlers(
      [&p](const char* text) {
        if (std::strstr(text, "\"return\":") != nullptr) {
          p.replies.fetch_add(1);
          p.cv.notify_all();
          return;
        }
        if (std::strncmp(text, "{\"type\":\"logic\"", 15) != 0) return;
        p.forwards.fetch_add(1);
        if (p.echo && std::strstr(text, "\"action\":\"ping\"") != nullptr) {
          long seq = SeqOf(text);
          // The pong repeats the ping's number, so the sender can tell it from a late answer to an
          // earlier ping.
          std::string data = "{\"seq\":" + std::to_string(seq) + "}";
          p.cli.Send("pong", p.partner.c_str(), data.c_str());
          return;
        }
        long seq = SeqOf(text);
        std::lock_guard<std::mutex> guard(p.lock);
        if (seq == p.waiting_seq) {
          p.rtt_us.push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - p.sent_at).count());
          p.waiting_seq = -1;
          p.cv.notify_all();
        }
      },
      nullptr);
}

// Picks the nearest rank without interpolating: for 100 samples and q = 0.99, 0.99 * 99 + 0.5 =
// 98.51 gives index 98. The vector is taken by value, so sorting leaves the caller's order alone.
double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

void Run(pzmc_test::HubProcess& hub, int n, double seconds) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < n; ++i) {
    peers.emplace_back(new Peer);
    Peer& p = *peers.back();
    char name[16];
    std::snprintf(name, sizeof name, "bench%03d", i);
    p.name = name;
    Wire(p);
    // The handlers are already wired, so the reply to Register cannot arrive unseen.
    if (p.cli.Open(hub.url().c_str()) != PZMC_OK || p.cli.Register(name, i) != PZMC_OK) {
      std::fprintf(stderr, "cannot connect client %d\n", i);
      std::exit(1);
    }
  }
  // Wait until every register is answered.
  for (auto& p : peers) {
    std::unique_lock<std::mutex> guard(p->lock);
    // Goes on after 10 seconds even without an answer.
    p->cv.wait_for(guard, std::chrono::seconds(10), [&] { return p->replies.load() >= 1; });
  }

  // Throughput: each client sends to the next one in the ring, keeping a window in flight.
  constexpr long kWindow = 64;
  std::atomic<bool> stop{false};
  long forwards_before = 0;
  for (auto& p : peers) forwards_before += p->forwards.load();
  auto t0 = Clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < n; ++i) {
    senders.emplace_back([&, i] {
      Peer& p = *peers[i];
      const std::string to = peers[(i + 1) % n]->name;
      long sent = 0;
      // The registration has been answered already; starting from this count keeps that reply from
      // opening the window by one.
      const long base = p.replies.load();
      while (!stop.load()) {
        // Sent minus answered is what is still in flight. After 64 sends with no reply the thread
        // pauses, and one reply lets one more message out.
        if (sent - (p.replies.load() - base) >= kWindow) {
          std::unique_lock<std::mutex> guard(p.lock);
          // Replies are signalled without the lock, so the wait is short and has no condition; the
          // loop then checks stop and the window again.
          p.cv.wait_for(guard, std::chrono::milliseconds(5));
          continue;
        }
        std::string data = "{\"seq\":" + std::to_string(sent) + ",\"pad\":\"0123456789abcdef\"}";
        if (p.cli.Send("load", to.c_str(), data.c_str()) != PZMC_OK) break;
        ++sent;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : senders) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the window drain
  // Starting from the negated earlier count leaves just this phase's messages. Those in flight
  // when the senders stopped are included, thanks to the pause above.
  long forwards = -forwards_before;
  for (auto& p : peers) forwards += p->forwards.load();

  // Latency: ping-pong in pairs (a lone client pings itself), one message in flight each.
  for (int i = 0; i < n; ++i) {
    Peer& p = *peers[i];
    if (n == 1) {
      p.partner = p.name;
    } else if (i % 2 == 0 && i + 1 < n) {
      p.partner = peers[i + 1]->name;
      peers[i + 1]->partner = p.name;
      peers[i + 1]->echo = true;
    }
  }
  stop = false;
  std::vector<std::thread> pingers;
  for (int i = 0; i < n; ++i) {
    Peer& p = *peers[i];
    if (p.echo || p.partner.empty()) continue;
    pingers.emplace_back([&] {
      for (long seq = 0; !stop.load(); ++seq) {
        std::string data = "{\"seq\":" + std::to_string(seq) + "}";
        {
          std::lock_guard<std::mutex> guard(p.lock);
          // Number and time are stored before sending, since the pong can arrive before Send
          // returns.
          p.waiting_seq = seq;
          p.sent_at = Clock::now();
        }
        // A lone client has no echoing partner, so it sends itself the "pong" directly.
        if (p.cli.Send(n == 1 ? "pong" : "ping", p.partner.c_str(), data.c_str()) != PZMC_OK) break;
        std::unique_lock<std::mutex> guard(p.lock);
        // The condition also covers a pong that came before the wait began. Two seconds without
        // one end this pinger, but its samples so far still count.
        if (!p.cv.wait_for(guard, std::chrono::seconds(2), [&] { return p.waiting_seq == -1; })) {
          break;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : pingers) t.join();
  std::vector<double> samples;
  // Samples of all peers are pooled, so the percentiles describe single round trips and not
  // averages per client.
  for (auto& p : peers) {
    std::lock_guard<std::mutex> guard(p->lock);
    samples.insert(samples.end(), p->rtt_us.begin(), p->rtt_us.end());
  }
  std::printf(
      "%4d clients: %9.0f forwarded msg/s   round trip p50 %7.1f us  p99 %8.1f us  (%zu samples)\n",
      n, forwards / elapsed, Percentile(samples, 0.50), Percentile(samples, 0.99), samples.size());
  std::fflush(stdout);
  for (auto& p : peers) p->cli.Close();
}

}  // namespace

int main(int argc, char** argv) {
  // Each Run spends this long twice, once on throughput and once on latency.
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  pzmc_test::HubProcess hub;
  std::string error;
  if (!hub.Start(&error)) {
    std::fprintf(stderr, "hub: %s\n", error.c_str());
    return 1;
  }
  std::printf("PZmcServer benchmark, port %u, %.1f s per phase, hub logging every frame\n",
              hub.port(), seconds);
  for (int n : {1, 10, 100}) Run(hub, n, seconds);

  // Memory: the hub's resident size grows by this much per idle connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Taken after the benchmark clients have closed and the hub has had a moment to settle, so the
  // growth reflects the idle connections.
  long before = RssKb(hub.pid());
  constexpr int kIdle = 500;
  std::vector<std::unique_ptr<pzmc_test::RawClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(new pzmc_test::RawClient);
    if (!idle.back()->Open(hub.port())) {
      std::fprintf(stderr, "idle connection %d failed\n", i);
      break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  long after = RssKb(hub.pid());
  std::printf("idle connections: %d, hub RSS %ld KB -> %ld KB, %.1f KB per connection\n", kIdle,
              before, after, static_cast<double>(after - before) / kIdle);
  // The idle connections are dropped first, so they are not held open during the registration run.
  idle.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Presence under churn: registrations one after another until every peer has the last list.
  constexpr int kRegistering = 1000;
  const pzmc_test::SettleOutcome settle =
      pzmc_test::SettleRegistrations(hub.port(), kRegistering, 20000, 180000);
  std::printf("%d registrations one after another: %s in %lld ms\n", kRegistering,
              settle.settled == kRegistering ? "settled" : "NOT settled", settle.ms);
  return 0;
}
