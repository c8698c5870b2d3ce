/*
 * Turns received text into a message that can be routed, and messages back into compact JSON.
 * Parse must succeed first: it fills the document and copies out the four routing strings, which
 * SetFrom then keeps in step with the document. Forwards and replies are both written from that
 * one document, while the presence texts are streamed straight through the writer without one.
 */
#include "PZmcMessage.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>

#include "platform/json_depth.h"

namespace PZmc {
namespace {

using CompactWriterBase = rapidjson::Writer<rapidjson::StringBuffer>;

// RapidJSON writes the shortest round-trip form of a double; the protocol writes "%g".
class CompactWriter : public CompactWriterBase {
 public:
  explicit CompactWriter(rapidjson::StringBuffer& out) : CompactWriterBase(out) {}
  // Accept is a template over its handler, so this hides the base method without being virtual.
  // Integers reach other methods and stay exact; a double keeps six significant digits, so
  // 1234567.5 goes out as 1.23457e+06.
  bool Double(double d) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%g", d);
    return RawValue(text, static_cast<size_t>(n), rapidjson::kNumberType);
  }
};

// RapidJSON turns a lone low surrogate escape ("\udc00") into bytes that are no UTF-8.
// Only texts with such escapes pay for a second look at every string.
bool SurrogateEscapesValid(const char* text, size_t length, const rapidjson::Document& doc) {
  // A cheap filter: well-formed pairs match too and merely cost the second pass.
  std::string_view view(text, length);
  if (view.find("\\ud") == std::string_view::npos && view.find("\\uD") == std::string_view::npos) {
    return true;
  }
  rapidjson::StringBuffer out;
  // The output is thrown away. Only the verdict counts: the validating flag makes Accept return
  // false at the first badly encoded string.
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>
      writer(out);
  return doc.Accept(writer);
}

bool StringMember(const rapidjson::Value& object, const char* name, std::string* out) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return false;
  // The explicit length keeps a NUL that was written as an escape inside the string.
  out->assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

void WriteHeader(CompactWriter& w, const char* action) {
  w.Key("type");
  w.String("conn");
  w.Key("action");
  w.String(action);
  w.Key("from");
  w.String("");
  w.Key("to");
  w.String("all");
  w.Key("id");
  w.Int(0);
  // Leaves the key without its value: the caller must write exactly one value next, then close the
  // outer object.
  w.Key("data");
}

void WriteName(CompactWriter& w, const std::string& name, bool key) {
  auto length = static_cast<rapidjson::SizeType>(name.size());
  if (key) {
    w.Key(name.data(), length);
  } else {
    w.String(name.data(), length);
  }
}

}  // namespace

const char* ReturnText(int code) {
  switch (code) {
    case kReturnOk:
      return "";
    case kReturnUnknownType:
      return "Unknown type";
    case kReturnUnknownAction:
      return "Unknown action";
    case kReturnFromMismatch:
      return "Mismatch between from and registered name";
    case kReturnNameRegistered:
      return "Name registered";
    case kReturnNameEmpty:
      return "Name empty";
  }
  return "";
}

std::string WriteCompact(const rapidjson::Value& value) {
  rapidjson::StringBuffer out;
  CompactWriter writer(out);
  value.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

bool PZmcMessage::Parse(const char* text, size_t length) {
  if (text == nullptr) return false;
  // Cut first, so that the depth check, the parser and the escape check all see the same bytes.
  length = strnlen(text, length);
  // Depth first: the parser and the writer recurse per level. The encoding check keeps
  // invalid UTF-8 away from the browser peers, which must drop a connection over it.
  if (!platform::JsonNestingWithin(std::string_view(text, length))) return false;
  doc_.Parse<rapidjson::kParseValidateEncodingFlag>(text, length);
  if (doc_.HasParseError() || !doc_.IsObject() || !SurrogateEscapesValid(text, length, doc_)) {
    return false;
  }
  // Stops at the first missing or non-string member, so after false some of the strings may
  // already be set.
  return StringMember(doc_, "type", &type_) && StringMember(doc_, "action", &action_) &&
         StringMember(doc_, "from", &from_) && StringMember(doc_, "to", &to_);
}

void PZmcMessage::SetFrom(const std::string& from) {
  from_ = from;
  auto it = doc_.FindMember("from");
  if (it != doc_.MemberEnd()) {
    // Passing the allocator makes the document copy the bytes, so it does not depend on the
    // caller's string.
    it->value.SetString(from.data(), static_cast<rapidjson::SizeType>(from.size()),
                        doc_.GetAllocator());
  }
}

int PZmcMessage::GetDataPid() const {
  auto data = doc_.FindMember("data");
  if (data == doc_.MemberEnd() || !data->value.IsObject()) return 0;
  auto pid = data->value.FindMember("pid");
  // 3000000000, 12.0 and "12" all give 0 here.
  if (pid == data->value.MemberEnd() || !pid->value.IsInt()) return 0;
  return pid->value.GetInt();
}

void PZmcMessage::RemoveReturn() {
  // EraseMember keeps the order of the others; a sender may have written "return" twice.
  for (auto it = doc_.FindMember("return"); it != doc_.MemberEnd();
       it = doc_.FindMember("return")) {
    doc_.EraseMember(it);
  }
}

std::string PZmcMessage::ToForwardText() {
  RemoveReturn();
  return WriteCompact(doc_);
}

std::string PZmcMessage::ToReplyText(int code, const std::string& msg) {
  RemoveReturn();
  auto& alloc = doc_.GetAllocator();
  rapidjson::Value ret(rapidjson::kObjectType);
  ret.AddMember("code", code, alloc);
  ret.AddMember("msg",
                rapidjson::Value(msg.data(), static_cast<rapidjson::SizeType>(msg.size()), alloc),
                alloc);
  // Appended last, and moved: `ret` is null afterwards.
  doc_.AddMember("return", ret, alloc);
  std::string text = WriteCompact(doc_);
  // Taken out again, so the same message can still be forwarded after its reply.
  RemoveReturn();
  return text;
}

// For a and b the data is {"list":["a","b"]}; the pids are not used, and no names give an empty
// array.
std::string MakeListText(const std::map<std::string, int>& names) {
  rapidjson::StringBuffer out;
  CompactWriter w(out);
  w.StartObject();
  WriteHeader(w, "list");
  w.StartObject();
  w.Key("list");
  w.StartArray();
  for (const auto& entry : names) WriteName(w, entry.first, false);
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// With a at pid 1 the data is {"a":{"pid":1}}: names are keys here, unique because the map's are.
std::string MakeOnlineText(const std::map<std::string, int>& names) {
  rapidjson::StringBuffer out;
  CompactWriter w(out);
  w.StartObject();
  WriteHeader(w, "online");
  w.StartObject();
  for (const auto& entry : names) {
    WriteName(w, entry.first, true);
    w.StartObject();
    w.Key("pid");
    w.Int(entry.second);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

}  // namespace PZmc
