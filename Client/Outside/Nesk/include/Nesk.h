#pragma once
// Stand-in for the speech SDK "Nesk.dll" (libNesk.so): the text-to-speech functions the
// wrapper Zultts looks up by name. Speech is made with espeak-ng and delivered as raw
// 16-bit little-endian mono PCM at 16000 samples per second, whatever "aue" asks for.
//
// Texts are narrow; the text to speak is in the ANSI code page (GBK) unless the session
// parameters say "tte=UTF8". Returned texts and audio belong to the SDK: a session id stays
// valid until NeskTTSSessionEnd, audio and information texts until the next call for that
// session.

#ifdef __cplusplus
extern "C" {
#endif

#define NESK_API __attribute__((visibility("default")))

// Status values of NeskTTSAudioGet.
#define NESK_TTS_STILL_HAVE_DATA 1
#define NESK_TTS_DATA_END 2

// Error codes.
#define NESK_SUCCESS 0
#define NESK_ERROR_INVALID_PARA 10106
#define NESK_ERROR_INVALID_DATA 10107
#define NESK_ERROR_INVALID_HANDLE 10108
#define NESK_ERROR_TEXT_TOO_LONG 10109
#define NESK_ERROR_NOT_INIT 10111
#define NESK_ERROR_TTS_GENERAL 10116

// "appid=...,max_text_size=N". 0 on success; a second call while logged in also gives 0.
NESK_API int NeskTTSInit(const char* configs);
NESK_API int NeskTTSFini(void);

// "key=value" pairs separated by ',': vcn (an espeak-ng voice name; otherwise the voice
// follows the text: Mandarin when it holds non-ASCII characters, else English), spd (0..100,
// 50 normal), ttp ("ssml"), tte ("GBK" or "UTF8"). Others are accepted and ignored.
NESK_API const char* NeskTTSSessionBegin(const char* params, int* error_code);
// Synthesises the whole text at once; its audio is then handed out by NeskTTSAudioGet.
NESK_API int NeskTTSTextPut(const char* session_id, const char* text, unsigned int text_len,
                            const char* params);
NESK_API const void* NeskTTSAudioGet(const char* session_id, unsigned int* audio_len,
                                     int* synth_status, int* error_code);
// "ced=N": N text bytes are spoken up to the end of the audio returned last.
NESK_API const char* NeskTTSAudioInfo(const char* session_id);
NESK_API int NeskTTSSessionEnd(const char* session_id, const char* hints);

#ifdef __cplusplus
}
#endif
