/*
 * Turns an event name and optional data into quoted JSON text, and hands such text to the host's
 * script hook. The EncodeScriptEvent overloads assemble the object from parts written by
 * WriteEventString and WriteEventJson, then pass the whole through QuoteEventText as the last
 * step. RaiseScriptEvent adds no quoting, so its text must already be encoded.
 */
#include "uScriptEvent.h"

#include <cstdio>

#include "uWorkerThreads.h"

namespace taskverbs {

std::u16string WriteEventString(const std::u16string& text) { return QuoteJsonString(text, false); }

// Calls itself for nested values and keeps members and elements in their stored order.
std::u16string WriteEventJson(const TJsonValue& v) {
  if (v.IsString()) return WriteEventString(std::u16string(v.GetString(), v.GetStringLength()));
  if (v.IsObject()) {
    std::u16string out = u"{";
    bool first = true;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      if (!first) out += u',';
      first = false;
      out += WriteEventJson(it->name);
      out += u':';
      out += WriteEventJson(it->value);
    }
    return out + u"}";
  }
  if (v.IsArray()) {
    std::u16string out = u"[";
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      if (i) out += u',';
      out += WriteEventJson(v[i]);
    }
    return out + u"]";
  }
  if (v.IsBool()) return v.GetBool() ? u"true" : u"false";
  if (v.IsNull()) return u"null";
  // Signed is tried before unsigned, so only integers above the signed 64-bit range reach the next
  // line. Neither passes through a double, which would lose digits beyond 2^53.
  if (v.IsInt64()) return FromUtf8(std::to_string(v.GetInt64()));
  if (v.IsUint64()) return FromUtf8(std::to_string(v.GetUint64()));
  char buf[64];
  // Seventeen significant digits let a double be read back unchanged; 0.1 comes out as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v.GetDouble());
  return FromUtf8(buf);
}

std::u16string QuoteEventText(const std::u16string& json) {
  // First every escaped quote becomes a bare one; escape pairs are taken as pairs, so the
  // second backslash of a doubled one never pairs with the quote after it.
  std::u16string unescaped;
  unescaped.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] == u'\\' && i + 1 < json.size()) {
      if (json[i + 1] != u'"') unescaped += u'\\';
      unescaped += json[i + 1];
      ++i;
    } else {
      unescaped += json[i];
    }
  }
  std::u16string out;
  out.reserve(unescaped.size() + 16);
  for (char16_t c : unescaped) {
    if (c == u'"') out += u'\\';
    out += c;
  }
  return out;
}

std::u16string EncodeScriptEvent(const std::u16string& Evt) {
  return QuoteEventText(u"{\"evt\":" + WriteEventString(Evt) + u"}");
}

std::u16string EncodeScriptEvent(const std::u16string& Evt, const std::u16string& Data) {
  return QuoteEventText(u"{\"evt\":" + WriteEventString(Evt) + u",\"data\":" +
                        WriteEventString(Data) + u"}");
}

std::u16string EncodeScriptEvent(const std::u16string& Evt, const TJsonValue& Data) {
  return QuoteEventText(u"{\"evt\":" + WriteEventString(Evt) + u",\"data\":" +
                        WriteEventJson(Data) + u"}");
}

void RaiseScriptEvent(const TInvokeScriptEvent& hook, const std::u16string& EventText) {
  // While the module stops, the host that gave the hook may be going away too.
  if (hook && !WorkerThreadsStopping()) hook(kScriptEventFunction, EventText);
}

}  // namespace taskverbs
