// The hub beside a standard broker: the same Node clients (npm ws for the hub, npm mqtt for
// Debian's mosquitto) send TOTAL messages (200,000) from N senders to N receivers as fast as
// their sockets take them, through a real PZmcServer (logging every frame) and then through
// mosquitto started here on a free port. Prints both figures and their ratio, for the pair
// count given, or else for 1, 10, 30, 50, 100 and 500 pairs. Above 100 pairs the Node
// processes hold several pairs each. The round-trip figures are taken after the flood, one
// ping at a time between the first pair's ends. Not a test.
//
//   pzmc_side_by_side [TOTAL [PAIRS]]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "hub_testkit.h"
#include "platform/process.h"

namespace {

// As side_by_side.js spreads the pairs.
constexpr int kMaxNodeProcesses = 100;

std::map<std::string, std::string> ParseResult(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

// Runs the Node driver against `url`; its RESULT fields, empty when it gave none.
std::map<std::string, std::string> Drive(const std::string& mode, const std::string& url,
                                         const std::string& folder, long total, int pairs) {
  const std::string result_file = folder + "/result-" + mode + ".txt";
  platform::StartOptions options;
  options.env["NODE_PATH"] = PZMC_BENCH_MODULES;
  options.env["BENCH_RESULT_FILE"] = result_file;
  std::string error;
  platform::RunAndWait(
      PZMC_NODE,
      {PZMC_BENCH_SCRIPT, "driver", mode, url, std::to_string(total), std::to_string(pairs)},
      options, 960000, &error);
  std::ifstream in(result_file);
  std::string line;
  std::getline(in, line);
  return ParseResult(line);
}

bool Listening(uint16_t port) {
  pzmc_test::RawClient probe;
  return probe.Connect(port);
}

// mosquitto on 127.0.0.1:port over WebSockets, as the suite's peers speak to the hub.
// libwebsockets fails to listen on IPv6 in some sandboxes, hence "socket_domain ipv4"; and
// mosquitto 2.0.11 finds no listener at all when its only one is for WebSockets, hence a
// plain one beside it on port + 101, which the bench does not use.
bool StartBroker(const std::string& folder, uint16_t port, platform::ProcessHandle* broker,
                 std::string* url) {
  const char* program =
      access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
  const std::string config = folder + "/mosquitto.conf";
  std::ofstream(config) << "listener " << port << " 127.0.0.1\nsocket_domain ipv4\n"
                        << "protocol websockets\n"
                        << "listener " << port + 101 << " 127.0.0.1\n"
                        << "allow_anonymous true\nlog_dest none\n";
  platform::StartOptions options;
  if (!platform::CreateProcess(program, {"-c", config}, options, broker)) return false;
  for (int i = 0; i < 40; ++i) {
    if (Listening(port)) {
      *url = "ws://127.0.0.1:" + std::to_string(port);
      return true;
    }
    if (platform::WaitForProcess(*broker, 50) == platform::WAIT_OBJECT_0) break;
  }
  platform::TerminateProcess(broker->pid);
  platform::WaitForProcess(*broker, 2000);
  std::printf("mosquitto could not listen for WebSockets on 127.0.0.1:%u\n", port);
  return false;
}

void Print(const char* label, const std::map<std::string, std::string>& r) {
  auto get = [&r](const char* key) {
    auto it = r.find(key);
    return it == r.end() ? std::string("?") : it->second;
  };
  std::printf(
      "%-34s delivered %7s of %s sent, %s senders cut, %7s msg/s, RTT p50 %s ms p99 %s ms\n", label,
      get("delivered").c_str(), get("sent").c_str(), get("cut").c_str(), get("rate").c_str(),
      get("p50_ms").c_str(), get("p99_ms").c_str());
}

// One round: the hub, then mosquitto, with the same clients. False when either could not run.
bool Round(long total, int pairs) {
  pzmc_test::TempDir temp;
  pzmc_test::HubProcess hub;
  std::string error;
  if (!hub.Start(&error)) {
    std::fprintf(stderr, "hub: %s\n", error.c_str());
    return false;
  }
  std::printf("%ld messages, %d senders to %d receivers, in %d Node processes\n", total, pairs,
              pairs, pairs < kMaxNodeProcesses ? pairs : kMaxNodeProcesses);
  auto hub_result = Drive("hub", hub.url(), temp.path(), total, pairs);
  Print("PZmcServer (ws, logging every frame)", hub_result);
  if (hub_result.count("timeout"))
    std::printf("  (hub side out of time: %s)\n", hub_result["timeout"].c_str());
  // Why the hub ended a connection, when it did: its warnings, the first few of them.
  {
    std::istringstream in(hub.LogText());
    int warnings = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("] Warning - ") == std::string::npos) continue;
      if (++warnings <= 10) std::printf("  hub log: %s\n", line.c_str());
    }
    if (warnings > 10) std::printf("  hub log: %d warnings in all\n", warnings);
  }
  hub.Stop();

  platform::ProcessHandle broker;
  std::string broker_url;
  uint16_t port = pzmc_test::PickFreePortPair();
  if (!StartBroker(temp.path(), port, &broker, &broker_url)) {
    std::printf(
        "mosquitto could not be started: apt-get install mosquitto (scripts/install-deps)\n");
    return false;
  }
  auto broker_result = Drive("mqtt", broker_url, temp.path(), total, pairs);
  Print("mosquitto (ws, QoS 0)", broker_result);
  if (broker_result.count("timeout"))
    std::printf("  (mosquitto side out of time: %s)\n", broker_result["timeout"].c_str());
  platform::TerminateProcess(broker.pid);
  platform::WaitForProcess(broker, 5000);

  const double hub_rate = std::atof(hub_result["rate"].c_str());
  const double broker_rate = std::atof(broker_result["rate"].c_str());
  if (broker_rate > 0) std::printf("hub / broker throughput: %.2f\n", hub_rate / broker_rate);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::atol(argv[1]) : 200000;
  if (access(PZMC_BENCH_MODULES "/ws/package.json", R_OK) != 0 ||
      access(PZMC_BENCH_MODULES "/mqtt/package.json", R_OK) != 0) {
    std::printf("the npm packages ws and mqtt are not in %s: run scripts/install-deps\n",
                PZMC_BENCH_MODULES);
    return 1;
  }
  if (argc > 2) return Round(total, std::atoi(argv[2])) ? 0 : 1;
  for (int pairs : {1, 10, 30, 50, 100, 500}) {
    if (!Round(total, pairs)) return 1;
  }
  return 0;
}
