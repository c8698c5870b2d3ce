/*
 * Turns the request JSON into texts, and those into the comma-separated strings the SDK takes at
 * login and at session start. The engine parses first, refuses a voice or speed that holds a
 * comma, then builds the parameters, and after synthesis passes the answer through
 * CleanResultText. Unusable JSON is not reported as an error: the caller notices it by the empty
 * text or path.
 */
#include "TtsRequest.h"

#include <json/json.h>

#include <cstdlib>
#include <memory>

#include "platform/json_depth.h"

namespace zul::tts {
namespace {

constexpr char kDefaultAppId[] = "7e31c94a";
constexpr char kAppIdVariable[] = "ZULTTS_APPID";

std::string TextMember(const Json::Value& root, const char* key) {
  // `root` is const, so a missing key reads as a null value and is not added.
  const Json::Value& value = root[key];
  return value.isString() ? value.asString() : std::string();
}

bool IsPlainId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

TtsRequest ParseTtsRequest(const std::string& json) {
  TtsRequest request;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // Nesting is checked first because the parser recurses once per level.
  if (!platform::JsonNestingWithin(json) ||
      !reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject())
    return request;
  request.SynthText = TextMember(root, "SynthText");
  request.VoiceSpeecher = TextMember(root, "VoiceSpeecher");
  request.WordSpeed = TextMember(root, "WordSpeed");
  request.UseCSSML = TextMember(root, "UseCSSML");
  request.AudioPath = TextMember(root, "AudioPath");
  return request;
}

std::string BuildSessionParams(const TtsRequest& request) {
  // The rate has to agree with kSampleRate in WavFile.cpp, whose header is written without looking
  // at the audio.
  std::string params = "ssm=1,smk=3,aue=speex,auf=audio/L16;rate=16000,ent=vvlang";
  params += ",vcn=" + request.VoiceSpeecher;
  params += ",spd=" + request.WordSpeed;
  if (request.UseCSSML == "1") params += ",ttp=ssml";
  return params;
}

bool SessionValuesAreSafe(const TtsRequest& request) {
  return request.VoiceSpeecher.find(',') == std::string::npos &&
         request.WordSpeed.find(',') == std::string::npos;
}

std::string CleanResultText(const std::string& text) {
  std::string out = text;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    // Patterns are read from `text` and changes go to `out`, so one replacement cannot set up
    // another. In "[{x},y}]" the comma at 4 has '}' at 3 and 6, and becomes the ']' at 7.
    if (text[i] != ',' || i + 3 >= n) continue;
    bool after_brace = i > 0 && text[i - 1] == '}';
    if ((i + 5 < n && text[i + 5] == '}') || (after_brace && i + 4 < n && text[i + 4] == ']') ||
        (after_brace && text[i + 2] == '}'))
      out[i] = text[i + 3];
  }
  return out;
}

std::string NeskInitConfigs() {
  const char* configured = std::getenv(kAppIdVariable);
  std::string app_id = configured && IsPlainId(configured) ? configured : kDefaultAppId;
  return "appid=" + app_id + ",max_text_size=1024000";
}

}  // namespace zul::tts
