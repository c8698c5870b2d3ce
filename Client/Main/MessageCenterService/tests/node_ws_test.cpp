// A WebSocket peer that nobody here wrote (the npm package ws under Node.js) talks with a
// PZmcCli client through the hub.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "PZmcCli/PZmcCli.h"
#include "hub_testkit.h"
#include "missing_tool.h"
#include "platform/process.h"

namespace pzmc_test {
namespace {

TEST(NodeWsPeer, RegistersListsAndExchangesLogicWithPZmcCli) {
  if (!std::filesystem::exists(std::string(PZMC_NODE_MODULES) + "/ws/package.json") ||
      !std::filesystem::exists(PZMC_NODE)) {
    VTEST_MISSING_TOOL("node or its npm package ws");
  }
  HubProcess hub;
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;

  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> inbox;
  PZmcc::PZmcClient eb(nullptr, nullptr);
  eb.SetHandlers(
      [&](const char* text) {
        std::lock_guard<std::mutex> guard(lock);
        inbox.emplace_back(text);
        ready.notify_all();
      },
      nullptr);
  auto wait_for = [&](const std::string& needle) {
    std::unique_lock<std::mutex> guard(lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      while (!inbox.empty()) {
        std::string text = inbox.front();
        inbox.pop_front();
        if (text.find(needle) != std::string::npos) return text;
      }
      if (ready.wait_until(guard, deadline) == std::cv_status::timeout) return std::string();
    }
  };

  platform::StartOptions options;
  options.env["NODE_PATH"] = PZMC_NODE_MODULES;
  platform::ProcessHandle node;
  ASSERT_TRUE(platform::CreateProcess(PZMC_NODE, {PZMC_WS_SCRIPT, std::to_string(hub.port())},
                                      options, &node, &error))
      << error;
  struct StopNode {
    platform::ProcessHandle& node;
    ~StopNode() {
      if (node.valid() && platform::WaitForProcess(node, 0) == platform::WAIT_TIMEOUT) {
        platform::TerminateProcess(node.pid);
        platform::WaitForProcess(node, 5000);
      }
    }
  } stop_node{node};

  ASSERT_EQ(eb.Open(hub.url().c_str()), PZMC_OK);
  ASSERT_EQ(eb.Register("eb", 0), PZMC_OK);
  // The node peer says "ready" once it has seen both names in "list" and "online".
  std::string ready_text = wait_for("\"action\":\"ready\"");
  EXPECT_NE(ready_text.find("\"from\":\"main\""), std::string::npos) << ready_text;
  ASSERT_EQ(eb.Send("hello", "main", "{\"n\":1,\"text\":\"\xe4\xb8\xad\xe6\x96\x87\"}"), PZMC_OK);
  std::string ack = wait_for("\"action\":\"hello_ack\"");
  EXPECT_EQ(ack,
            "{\"type\":\"logic\",\"action\":\"hello_ack\",\"from\":\"main\",\"to\":\"eb\",\"id\":0,"
            "\"data\":{\"n\":2,\"text\":\"\xe4\xb8\xad\xe6\x96\x87\"}}");

  int code = -1;
  ASSERT_EQ(platform::WaitForProcess(node, 20000, &code), platform::WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
  // Its name left with its connection.
  ASSERT_FALSE(wait_for("\"list\":[\"eb\"]").empty());
  eb.Close();
}

}  // namespace
}  // namespace pzmc_test
