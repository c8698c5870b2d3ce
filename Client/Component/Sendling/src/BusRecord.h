#pragma once
// BusRecord: the unit of every ZeroMQ message on the upload bus.
// Wire form: the kind as one digit, NUL, the peer name, NUL, the text (no terminator).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sendling {

enum BusRecordKind : int {
  kRecordNone = 0,         // empty or invalid
  kRecordControl = 1,      // port queries, broadcasts, default replies
  kRecordData = 2,         // requests and the replies and publications addressed to a client
  kRecordPublication = 3,  // the service's broadcasts
};

// Reserved texts of the bus (all sent as control records).
extern const char kQueryPort[];       // "__QUERY_PORT__"
extern const char kDefaultReply[];    // "__DFT_REQ__"
extern const char kTopicBroadcast[];  // "__topic_broadcast__"

struct BusRecord {
  int kind = kRecordNone;
  std::string key;       // local only: the endpoint key a queued request is for
  std::string name;      // the peer name
  std::string text;      // the payload
  int64_t deadline = 0;  // local file time

  // Deadline = now + 0.5 s.
  void Touch();
  // False for kind 0 and for a name that would not survive the wire (a NUL inside).
  bool Serialize(std::string* out) const;
  // Clears the record; false (kind 0) for anything but a well-formed record.
  bool Parse(const void* bytes, size_t length);
  // Applies the clock-jump rule: a now more than 0.5 s off either side of the deadline
  // renews the deadline instead of expiring the record.
  bool Expired();
};

BusRecord MakeRecord(int kind, const std::string& key, const std::string& name,
                     const std::string& text);
BusRecord MakeDataRecord(const std::string& key, const std::string& name, const std::string& text);

// Subscription prefixes of a client named `client` whose service is `service`;
// a client without a name subscribes to everything (one empty prefix).
std::vector<std::string> SubscriptionPrefixes(const std::string& client,
                                              const std::string& service);

}  // namespace sendling
