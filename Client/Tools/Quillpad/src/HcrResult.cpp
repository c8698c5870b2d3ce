/*
 * Flattens the engine's nested JSON into a run of UTF-16 units and converts texts between UTF-8
 * and UTF-16 in heap buffers the caller frees. The parser walks sentences, candidates, words and
 * alternatives in order, and one 0 unit closes each candidate while there is room.
 */
#include "HcrResult.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "LogAdditions.h"
#include "platform/json_depth.h"
#include "platform/text.h"

namespace quillpad {
namespace {

char16_t* NewWide(const std::u16string& text) {
  // The zero fill supplies the terminator; a failed allocation is passed on as null.
  auto* out = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  if (out && !text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  return out;
}

// Arrays only: a member of another type counts as missing.
const cJSON* ArrayMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItem(object, key) : nullptr;
  // Null is a usable answer here, as cJSON_ArrayForEach runs zero times over it.
  return cJSON_IsArray(item) ? item : nullptr;
}

}  // namespace

int ParseHcrResult(const char* result, char16_t* out, void* /*unused*/, int* count) {
  Log_Trace_Scope trace("::ParseHcrResult");
  if (!count) return 0;
  const int capacity = *count;
  *count = 0;
  if (!result || !out || capacity <= 0) return 0;
  // Checked before parsing, because the parser recurses with each nesting level.
  if (!platform::JsonNestingWithin(result)) return 0;
  cJSON* root = cJSON_Parse(result);
  int written = 0;
  const cJSON* sentence = nullptr;
  if (cJSON_IsArray(root)) {
    cJSON_ArrayForEach(sentence, root) {
      const cJSON* candidates = ArrayMember(sentence, "cs");
      const cJSON* candidate = nullptr;
      cJSON_ArrayForEach(candidate, candidates) {
        const cJSON* words = ArrayMember(candidate, "ws");
        const cJSON* word = nullptr;
        cJSON_ArrayForEach(word, words) {
          const cJSON* alternatives = ArrayMember(word, "cw");
          const cJSON* alternative = nullptr;
          cJSON_ArrayForEach(alternative, alternatives) {
            // This leaves just the innermost loop; the outer ones run on but write nothing, since
            // the closing 0 checks the capacity too.
            if (written >= capacity) break;
            const cJSON* w =
                cJSON_IsObject(alternative) ? cJSON_GetObjectItem(alternative, "w") : nullptr;
            if (!cJSON_IsString(w)) continue;
            char16_t* wide = utf8ToUcs2(w->valuestring);
            // Words "你" and "好" give 你, 好, 0 and a count of 3. An empty text writes nothing, so it
            // cannot pass for a closing 0.
            if (wide && wide[0]) out[written++] = wide[0];
            std::free(wide);
          }
        }
        if (written < capacity) out[written++] = 0;
      }
    }
  }
  cJSON_Delete(root);
  *count = written;
  return 0;
}

char* _ucs2utf8s(const char16_t* text) {
  Log_Trace_Scope trace("::_ucs2utf8s");
  std::string utf8 = text ? platform::Utf16ToUtf8(text) : std::string();
  auto* out = static_cast<char*>(std::calloc(utf8.size() + 1, 1));
  if (out && !utf8.empty()) std::memcpy(out, utf8.data(), utf8.size());
  return out;
}

char16_t* utf8ToUcs2(const char* text) {
  return NewWide(text ? platform::Utf8ToUtf16(text) : std::u16string());
}

char16_t* _utf8ucs2s(const char* text) {
  Log_Trace_Scope trace("::_utf8ucs2s");
  return utf8ToUcs2(text);
}

}  // namespace quillpad
