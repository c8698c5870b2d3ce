/*
 * Reads JSON through RapidJSON and writes small JSON texts by joining strings. ParseJson fills a
 * document, and the getters look up its members through Member, which separates an absent member
 * from a present one and throws when the value is not an object. The writers differ in escaping:
 * QuoteJsonString also covers control characters, ToAdjTJSONString only backslashes and quotes,
 * and GetArrJson and VariantsToJson escape nothing, so their callers must pass text that needs no
 * escaping.
 */
#include "uJsonUtil.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <stdexcept>

#include "platform/json_depth.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", 2.0 gives "2" and 1e20
// gives "1e+20".
std::u16string NumberText(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);  // always with a decimal point "."
  return FromUtf8(buf);
}

std::u16string Int64Text(int64_t v) { return FromUtf8(std::to_string(v)); }

// The result points into obj, so it is valid only while the document lives unchanged. The lookup
// key refers to name's characters without copying them, and of duplicate members the first is
// found.
const TJsonValue* Member(const TJsonValue& obj, const std::u16string& name) {
  if (!obj.IsObject()) throw std::runtime_error("not a JSON object");
  auto it = obj.FindMember(TJsonValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size())));
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

std::u16string QuoteJsonString(const std::u16string& text, bool escapeNonAscii) {
  const char16_t* hex = escapeNonAscii ? u"0123456789abcdef" : u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'/':
        out += u"\\/";
        break;
      case 8:
        out += u"\\b";
        break;
      case 9:
        out += u"\\t";
        break;
      case 10:
        out += u"\\n";
        break;
      case 12:
        out += u"\\f";
        break;
      case 13:
        out += u"\\r";
        break;
      default:
        if (c < 32 || (escapeNonAscii && c > 127)) {
          out += u"\\u";
          // Takes four bits at a time from the top: 0x4E2D gives 4, e, 2, d.
          for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return out;
}

void ParseJson(const std::u16string& text, TJsonDocument& doc) {
  // Checked before RapidJSON recurses into it: a page may hand over any nesting.
  if (!platform::JsonNestingWithin(ToUtf8(text)))
    throw std::runtime_error("JSON parse error: nested deeper than " +
                             std::to_string(platform::kJsonMaxDepth) + " levels");
  rapidjson::GenericStringStream<TJsonEncoding> stream(text.c_str());
  doc.ParseStream<rapidjson::kParseDefaultFlags, TJsonEncoding>(stream);
  if (doc.HasParseError())
    throw std::runtime_error(std::string("JSON parse error: ") +
                             rapidjson::GetParseError_En(doc.GetParseError()) + " at " +
                             std::to_string(doc.GetErrorOffset()));
}

int TJsonUtil::GetInt(const TJsonValue& AJsonObj, const std::u16string& AName, int ADefInt) {
  const TJsonValue* v = Member(AJsonObj, AName);
  if (!v) return ADefInt;
  // A number must be an integer within int range: 2.0 or 3000000000 falls through to the last
  // throw.
  if (v->IsInt()) return v->GetInt();
  if (v->IsString()) {
    const std::string s = ToUtf8(std::u16string(v->GetString(), v->GetStringLength()));
    size_t used = 0;
    try {
      long long n = std::stoll(s, &used, 10);
      // stoll stops at the first character it cannot use, so used must reach the end: "12a" stops
      // at 2 of 3 and is refused. The exceptions stoll throws for empty or oversized text are
      // swallowed, so that all bad strings end in the one message below.
      if (used == s.size() && n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    } catch (const std::exception&) {
    }
    throw std::runtime_error("'" + s + "' is not a valid integer value");
  }
  throw std::runtime_error("member \"" + ToUtf8(AName) + "\" is not an integer");
}

std::u16string TJsonUtil::GetString(const TJsonValue& AJsonObj, const std::u16string& AName,
                                    const std::u16string& ADefStr) {
  const TJsonValue* v = Member(AJsonObj, AName);
  if (!v) return ADefStr;
  if (v->IsString()) return std::u16string(v->GetString(), v->GetStringLength());
  if (v->IsBool()) return v->GetBool() ? u"true" : u"false";
  // Integers are tried before double to keep every digit: 9007199254740993 stays exact, while
  // NumberText would round it. The unsigned test catches values above the int64 maximum.
  if (v->IsInt64()) return Int64Text(v->GetInt64());
  if (v->IsUint64()) return FromUtf8(std::to_string(v->GetUint64()));
  if (v->IsDouble()) return NumberText(v->GetDouble());
  // A member that is present but null gives the text "null", not ADefStr.
  if (v->IsNull()) return u"null";
  // Only arrays and objects get here; they are written back as compact JSON, so [1, 2] becomes
  // [1,2].
  rapidjson::GenericStringBuffer<TJsonEncoding> buffer;
  rapidjson::Writer<rapidjson::GenericStringBuffer<TJsonEncoding>, TJsonEncoding, TJsonEncoding>
      writer(buffer);
  v->Accept(writer);
  // GetSize counts bytes; the text is UTF-16.
  return std::u16string(buffer.GetString(), buffer.GetSize() / sizeof(char16_t));
}

std::u16string TJsonUtil::GetArrJson(const std::u16string& APairName, const TStringList& AStrList) {
  std::u16string out = u"{\"" + APairName + u"\":[";
  for (size_t i = 0; i < AStrList.size(); ++i) {
    if (i) out += u',';
    out += u'"' + AStrList[i] + u'"';
  }
  return out + u"]}";
}

std::u16string TJsonUtil::ToAdjTJSONString(const std::u16string& ASrc) {
  // Backslashes must be doubled first. In the other order, the backslash just placed before a
  // quote would be doubled as well, and the quote would end the string early.
  std::u16string s = ReplaceAllText(ASrc, u"\\", u"\\\\");
  s = ReplaceAllText(s, u"\"", u"\\\"");
  return u'"' + s + u'"';
}

std::u16string TJsonUtil::ToJson(const std::vector<std::u16string>& names,
                                 const std::vector<TVariant>& values) {
  // Empty or unequal lists give empty text, not "{}", so a caller must not parse the result
  // unchecked.
  if (names.empty() || values.empty() || names.size() != values.size()) return u"";
  try {
    std::u16string out = u"{";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += u',';
      out += ToAdjTJSONString(names[i]) + u':';
      const TVariant& v = values[i];
      // Booleans are written as numbers here, so true and the integer 1 look the same to the
      // reader. An unassigned value becomes an empty string.
      if (auto b = std::get_if<bool>(&v))
        out += *b ? u"1" : u"0";
      else if (auto n = std::get_if<int64_t>(&v))
        out += Int64Text(*n);
      else if (auto d = std::get_if<double>(&v))
        out += NumberText(*d);
      else if (auto s = std::get_if<std::u16string>(&v))
        out += ToAdjTJSONString(*s);
      else
        out += ToAdjTJSONString(u"");
    }
    return out + u"}";
  } catch (const std::exception& e) {
    LoggerError("ToJson 转换异常 err:%s", e.what());
    return u"";
  }
}

// For the names a and b with the values true and x this gives {"a":true,"b":"x"}, where ToJson
// would write 1 for true.
std::u16string VariantsToJson(const std::vector<std::u16string>& names,
                              const std::vector<TVariant>& values) {
  if (names.empty() || values.empty() || names.size() != values.size()) return u"";
  try {
    std::u16string out = u"{";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += u',';
      out += u'"' + names[i] + u"\":";
      const TVariant& v = values[i];
      if (auto b = std::get_if<bool>(&v))
        out += *b ? u"true" : u"false";
      else if (auto n = std::get_if<int64_t>(&v))
        out += Int64Text(*n);
      else if (auto d = std::get_if<double>(&v))
        out += NumberText(*d);
      else if (auto s = std::get_if<std::u16string>(&v))
        out += u'"' + *s + u'"';
      else
        out += u"\"\"";
    }
    return out + u"}";
  } catch (...) {
    return u"";
  }
}

}  // namespace taskverbs
