/*
 * Packs bus messages into flat bytes, unpacks them and decides when a waiting one is too old.
 * MakeRecord and Parse both start the half-second deadline that Expired checks.
 * SubscriptionPrefixes must follow the byte layout of Serialize, because ZeroMQ filters
 * publications by comparing their leading bytes.
 */
#include "BusRecord.h"

#include <cstring>

#include "BusClock.h"

namespace sendling {

const char kQueryPort[] = "__QUERY_PORT__";
const char kDefaultReply[] = "__DFT_REQ__";
const char kTopicBroadcast[] = "__topic_broadcast__";

void BusRecord::Touch() { deadline = LocalFileTimeNow() + kHalfSecond; }

bool BusRecord::Serialize(std::string* out) const {
  if (!out) return false;
  if (kind < kRecordControl || kind > kRecordPublication) return false;
  if (name.find('\0') != std::string::npos) return false;
  out->clear();
  out->reserve(name.size() + text.size() + 3);
  out->push_back(static_cast<char>('0' + kind));
  out->push_back('\0');
  out->append(name);
  out->push_back('\0');
  out->append(text);
  return true;
}

bool BusRecord::Parse(const void* bytes, size_t length) {
  kind = kRecordNone;
  key.clear();
  name.clear();
  text.clear();
  deadline = 0;
  const char* data = static_cast<const char*>(bytes);
  // The shortest record is three bytes: digit, NUL, NUL, with name and text both empty.
  if (!data || length < 3 || data[1] != '\0') return false;
  const int k = data[0] - '0';
  if (k < kRecordControl || k > kRecordPublication) return false;
  const void* second = std::memchr(data + 2, '\0', length - 2);
  if (!second) return false;
  const char* end_of_name = static_cast<const char*>(second);
  name.assign(data + 2, end_of_name);
  text.assign(end_of_name + 1, data + length);
  kind = k;
  Touch();
  return true;
}

bool BusRecord::Expired() {
  if (kind == kRecordNone) return false;
  const int64_t now = LocalFileTimeNow();
  // With a deadline at 10.0 s, a check at 10.3 s expires the record, while one at 10.6 s or 9.4 s
  // moves the deadline to half a second after now.
  if (now < deadline - kHalfSecond || now > deadline + kHalfSecond) {
    // The clock jumped (or the worker was held up): start the wait afresh.
    deadline = now + kHalfSecond;
    return false;
  }
  return now > deadline;
}

BusRecord MakeRecord(int kind, const std::string& key, const std::string& name,
                     const std::string& text) {
  BusRecord record;
  record.kind = kind;
  record.key = key;
  record.name = name;
  record.text = text;
  record.Touch();
  return record;
}

BusRecord MakeDataRecord(const std::string& key, const std::string& name, const std::string& text) {
  return MakeRecord(kRecordData, key, name, text);
}

std::vector<std::string> SubscriptionPrefixes(const std::string& client,
                                              const std::string& service) {
  if (client.empty()) return {std::string()};
  using namespace std::string_literals;
  // The closing NUL makes the name match whole, so client "ab" does not receive records for "abc".
  // The s suffix keeps the embedded NULs, which a plain literal would cut off.
  return {"1\0"s, "2\0"s + client + "\0"s, "3\0"s + service + "\0"s};
}

}  // namespace sendling
