#pragma once
// The request text, the SDK's session parameters and the answer text.
#include <string>

namespace zul::tts {

struct TtsRequest {
  std::string SynthText;
  std::string VoiceSpeecher;
  std::string WordSpeed;
  std::string UseCSSML;
  std::string AudioPath;  // as given: ANSI code page
};

// Unparsable JSON, a non-object and values that are not texts all read as empty texts.
TtsRequest ParseTtsRequest(const std::string& json);

// "ssm=1,smk=3,aue=speex,auf=audio/L16;rate=16000,ent=vvlang,vcn=...,spd=..." and
// ",ttp=ssml" when UseCSSML is exactly "1".
std::string BuildSessionParams(const TtsRequest& request);

// Voice and speed go into the SDK's comma-separated parameter list: a ',' in them would
// smuggle in parameters of the caller's choosing.
bool SessionValuesAreSafe(const TtsRequest& request);

// The answer text after synthesis: a ',' is replaced by the character three places on when
// the character five places on is '}', or when it follows '}' and the character four places
// on is ']' or two places on is '}'.
std::string CleanResultText(const std::string& text);

// "appid=<id>,max_text_size=1024000" with the application id from the ZULTTS_APPID
// environment variable when it holds a plain id, else the built-in one.
std::string NeskInitConfigs();

}  // namespace zul::tts
