#pragma once
// One message of the hub's protocol: a JSON object with string members "type", "action",
// "from" and "to". The parsed document is kept whole, so replies and forwards carry every
// member the sender wrote, in its order.
#include <rapidjson/document.h>

#include <map>
#include <string>

namespace PZmc {

enum PZmcReturnCode {
  kReturnOk = 0,
  kReturnUnknownType = 1,
  kReturnUnknownAction = 2,
  kReturnFromMismatch = 3,
  kReturnNameRegistered = 4,
  kReturnNameEmpty = 5,
};

// The "msg" text that goes with each code.
const char* ReturnText(int code);

class PZmcMessage {
 public:
  // Reads `text` up to its first NUL byte (or `length` bytes). False when it is not one JSON
  // object (white space only after it) with the four members as strings, when it nests
  // deeper than platform::kJsonMaxDepth, or when it is not valid UTF-8.
  bool Parse(const char* text, size_t length);

  const std::string& type() const { return type_; }
  const std::string& action() const { return action_; }
  const std::string& from() const { return from_; }
  const std::string& to() const { return to_; }

  // Replaces "from" in place (its position among the members stays).
  void SetFrom(const std::string& from);

  // "data"."pid" when it is an integer in the signed 32-bit range, else 0.
  int GetDataPid() const;

  // Compact text without any "return" member.
  std::string ToForwardText();
  // Compact text with "return":{"code":code,"msg":msg} as its last member.
  std::string ToReplyText(int code, const std::string& msg);

 private:
  void RemoveReturn();

  rapidjson::Document doc_;
  std::string type_, action_, from_, to_;
};

// Writes a JSON value compactly: integers exactly, other numbers as "%g" does, strings with
// quote, backslash and control characters escaped and every other byte as it is.
std::string WriteCompact(const rapidjson::Value& value);

// The presence messages, from a name -> pid list in name order.
std::string MakeListText(const std::map<std::string, int>& names);
std::string MakeOnlineText(const std::map<std::string, int>& names);

}  // namespace PZmc
