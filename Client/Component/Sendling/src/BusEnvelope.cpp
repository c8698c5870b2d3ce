/*
 * Converts the bus payload between a map of strings and compact JSON. The Make functions fill an
 * envelope, ToText writes it for the wire, and FromText rebuilds it at the other end, where Find
 * and Get read the values. Numbers pass through IntToText and TextToInt, so a value that is
 * missing or has no leading digits reads as 0 rather than as an error.
 */
#include "BusEnvelope.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string_view>

#include "platform/json_depth.h"

namespace sendling {

bool BusEnvelope::Find(const std::string& key, std::string* value) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  if (value) *value = it->second;
  return true;
}

std::string BusEnvelope::Get(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? std::string() : it->second;
}

bool BusEnvelope::ToText(std::string* text) const {
  if (type_ == kEnvelopeNone || !text) return false;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("_t");
  writer.Int(type_);
  writer.Key("_p");
  writer.StartObject();
  for (const auto& entry : entries_) {
    writer.Key(entry.first.data(), static_cast<rapidjson::SizeType>(entry.first.size()));
    writer.String(entry.second.data(), static_cast<rapidjson::SizeType>(entry.second.size()));
  }
  writer.EndObject();
  writer.EndObject();
  text->assign(buffer.GetString(), buffer.GetSize());
  return true;
}

bool BusEnvelope::FromText(const char* data, size_t length) {
  // Reset first, and type_ is set only at the end, so a text refused on the way leaves an empty
  // envelope of type 0, which ToText will not write.
  type_ = kEnvelopeNone;
  entries_.clear();
  if (!data || length == 0) return false;
  // Any peer on the bus may send this; RapidJSON would recurse once per nesting level.
  if (!platform::JsonNestingWithin(std::string_view(data, length))) return false;
  rapidjson::Document doc;
  doc.Parse(data, length);
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto t = doc.FindMember("_t");
  if (t == doc.MemberEnd() || !t->value.IsInt()) return false;
  const int type = t->value.GetInt();
  if (type < kEnvelopeUploadRequest || type > kEnvelopeReserved) return false;
  auto p = doc.FindMember("_p");
  // A missing or non-object "_p" still gives a valid envelope without entries. Values that are not
  // strings are skipped, and the last of two equal keys wins.
  if (p != doc.MemberEnd() && p->value.IsObject()) {
    for (auto m = p->value.MemberBegin(); m != p->value.MemberEnd(); ++m) {
      if (!m->value.IsString()) continue;
      entries_[std::string(m->name.GetString(), m->name.GetStringLength())] =
          std::string(m->value.GetString(), m->value.GetStringLength());
    }
  }
  type_ = type;
  return true;
}

// -1 becomes "4294967295", since the cast wraps modulo 2^32.
std::string IntToText(int64_t value) { return std::to_string(static_cast<uint32_t>(value)); }

uint32_t TextToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested after each digit, so value stays below 2^36 and the 64-bit product cannot overflow:
    // "4294967296" gives 4294967295, "12ab" gives 12 and "-5" gives 0.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

BusEnvelope MakeUploadRequest(const std::string& filename, const std::string& params) {
  BusEnvelope envelope(kEnvelopeUploadRequest);
  envelope.Set("filename", filename);
  envelope.Set("params", params);
  return envelope;
}

BusEnvelope MakeStatus(uint32_t id, int stat) {
  BusEnvelope envelope(kEnvelopeStatus);
  envelope.Set("id", IntToText(id));
  envelope.Set("stat", IntToText(stat));
  return envelope;
}

BusEnvelope MakeResult(const std::string& filename, const std::string& params, bool success,
                       uint32_t id) {
  BusEnvelope envelope(kEnvelopeResult);
  envelope.Set("filename", filename);
  envelope.Set("params", params);
  envelope.Set("success", success ? "1" : "0");
  // A reader must look at "success" first: Get returns an empty text for the absent "id", which
  // TextToInt turns into 0.
  if (success) envelope.Set("id", IntToText(id));
  return envelope;
}

}  // namespace sendling
