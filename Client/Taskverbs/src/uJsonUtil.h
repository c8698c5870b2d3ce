#pragma once
// JSON helpers of the commands. Argument texts are UTF-16, so the documents are RapidJSON
// documents in UTF-16 (char16_t).
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "uCommUtil.h"

namespace taskverbs {

// UTF-16 text as pages hand it over: an escaped lone surrogate ("\udc00") is kept as the one
// code unit it names, as a UTF-16 string may hold it, where RapidJSON's own encoder asserts.
struct TJsonEncoding : rapidjson::UTF16<char16_t> {
  template <typename OutputStream>
  static void Encode(OutputStream& os, unsigned codepoint) {
    if (codepoint <= 0xFFFF) {
      os.Put(static_cast<typename OutputStream::Ch>(codepoint));
    } else {
      rapidjson::UTF16<char16_t>::Encode(os, codepoint);
    }
  }
};
using TJsonDocument = rapidjson::GenericDocument<TJsonEncoding>;
using TJsonValue = rapidjson::GenericValue<TJsonEncoding>;

// A variant argument: unassigned, Boolean, integer, floating-point or text.
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::u16string>;

// Parses a JSON text; throws std::runtime_error with the parser's message when it is not
// JSON or nests deeper than platform::kJsonMaxDepth.
void ParseJson(const std::u16string& text, TJsonDocument& doc);

class TJsonUtil {
 public:
  // ADefInt when the member is absent; a value that is not an integer throws.
  static int GetInt(const TJsonValue& AJsonObj, const std::u16string& AName, int ADefInt);
  // ADefStr when the member is absent; a string as it is, a number or literal as its text.
  static std::u16string GetString(const TJsonValue& AJsonObj, const std::u16string& AName,
                                  const std::u16string& ADefStr);
  // {"APairName":["a","b"]}, the strings written without escaping.
  static std::u16string GetArrJson(const std::u16string& APairName, const TStringList& AStrList);
  // Every "\" doubled, then every quote preceded by "\", wrapped in quotes.
  static std::u16string ToAdjTJSONString(const std::u16string& ASrc);
  static std::u16string ToJson(const std::vector<std::u16string>& names,
                               const std::vector<TVariant>& values);
};

// A JSON string literal: '"', '\\' and '/' preceded by a backslash, the characters 8, 9, 10,
// 12, 13 as \b \t \n \f \r and other characters below 32 as \u00XX in upper-case hex; with
// `escapeNonAscii`, every character above 127 as \uXXXX too, and all hex in lower case.
std::u16string QuoteJsonString(const std::u16string& text, bool escapeNonAscii);

// As TJsonUtil::ToJson, but Booleans as true/false, strings without any escaping, and
// errors give the empty text silently.
std::u16string VariantsToJson(const std::vector<std::u16string>& names,
                              const std::vector<TVariant>& values);

}  // namespace taskverbs
