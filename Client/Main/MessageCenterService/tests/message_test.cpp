// The message texts on their own: what counts as a message and how it is written back.
#include <gtest/gtest.h>

#include "PZmcMessage.h"

namespace PZmc {
namespace {

TEST(PZmcMessageTest, ValidityTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string ok = "{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\"}";
  const Case cases[] = {
      {ok, true},
      {" \n" + ok + " \t\r\n", true},
      {ok + std::string("\0trailing junk", 14), true},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\",\"data\":[1],\"id\":\"z\"}",
       true},
      {"", false},
      {std::string("\0", 1) + ok, false},
      {"[" + ok + "]", false},
      {ok + ok, false},
      {ok + " x", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\"}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":1,\"to\":\"x\"}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\",}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\"} // note", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"a\x01\",\"to\":\"x\"}", false},
      // UTF-8: browsers drop a connection over a text frame that is not.
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\xe4\xb8\xad\",\"to\":\"x\"}", true},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\\u4e2d\\ud83d\\ude00\",\"to\":\"x\"}", true},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\xe4\xb8\",\"to\":\"x\"}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\xed\xa0\x80\",\"to\":\"x\"}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\",\"\xff\":1}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\\ud800\",\"to\":\"x\"}", false},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\\udc00\",\"to\":\"x\"}", false},
      // Nesting: as deep as the shared limit, and one deeper.
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\",\"data\":" +
           std::string(255, '[') + std::string(255, ']') + "}",
       true},
      {"{\"type\":\"t\",\"action\":\"a\",\"from\":\"\",\"to\":\"x\",\"data\":" +
           std::string(256, '[') + std::string(256, ']') + "}",
       false},
  };
  for (const Case& c : cases) {
    PZmcMessage m;
    EXPECT_EQ(m.Parse(c.text.data(), c.text.size()), c.valid) << c.text;
  }
}

TEST(PZmcMessageTest, ReplyKeepsOrderAndPutsOneReturnLast) {
  const std::string text =
      "{\"return\":1,\"to\":\"b\",\"type\":\"logic\",\"x\":[1.0,2.5e-7],\"action\":\"a\","
      "\"from\":\"\",\"return\":{}}";
  PZmcMessage m;
  ASSERT_TRUE(m.Parse(text.data(), text.size()));
  EXPECT_EQ(m.ToReplyText(3, ReturnText(3)),
            "{\"to\":\"b\",\"type\":\"logic\",\"x\":[1,2.5e-07],\"action\":\"a\",\"from\":\"\","
            "\"return\":{\"code\":3,\"msg\":\"Mismatch between from and registered name\"}}");
  // The reply leaves the message as it was for the forward.
  EXPECT_EQ(m.ToForwardText(),
            "{\"to\":\"b\",\"type\":\"logic\",\"x\":[1,2.5e-07],\"action\":\"a\",\"from\":\"\"}");
}

TEST(PZmcMessageTest, PresenceTexts) {
  std::map<std::string, int> names = {{"tray", 0}, {"main", 4312}, {"eb", 0}};
  EXPECT_EQ(MakeListText(names),
            "{\"type\":\"conn\",\"action\":\"list\",\"from\":\"\",\"to\":\"all\",\"id\":0,"
            "\"data\":{\"list\":[\"eb\",\"main\",\"tray\"]}}");
  EXPECT_EQ(MakeOnlineText(names),
            "{\"type\":\"conn\",\"action\":\"online\",\"from\":\"\",\"to\":\"all\",\"id\":0,"
            "\"data\":{\"eb\":{\"pid\":0},\"main\":{\"pid\":4312},\"tray\":{\"pid\":0}}}");
  EXPECT_EQ(MakeListText({}),
            "{\"type\":\"conn\",\"action\":\"list\",\"from\":\"\",\"to\":\"all\",\"id\":0,"
            "\"data\":{\"list\":[]}}");
}

}  // namespace
}  // namespace PZmc
