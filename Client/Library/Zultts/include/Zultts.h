#pragma once
// Zultts: text to speech into a WAV file through the speech SDK "Nesk.dll" (libNesk.so),
// which is loaded from this library's own folder on first use.

#ifdef __cplusplus
extern "C" {
#endif

#define ZULTTS_API __attribute__((visibility("default")))

// `request` is a JSON object in the ANSI code page (GBK) whose values are texts:
//   "SynthText"      the text to speak (required)
//   "VoiceSpeecher"  the SDK's voice name ("vcn")
//   "WordSpeed"      the SDK's speed ("spd")
//   "UseCSSML"       "1" when SynthText is SSML
//   "AudioPath"      the WAV file to write (required); 16 kHz, 16-bit, mono PCM
// The WAV file appears only once complete; an existing file of that name is replaced.
// Returns "[" + the SDK's audio information texts joined by ',' + "]" on success, and an empty
// text on any failure. The text belongs to the library: it stays valid until the next call
// (from any thread) or until the library is unloaded; the caller never frees it.
ZULTTS_API const char* ZULTextToSpeech(const char* request);

#ifdef __cplusplus
}
#endif
