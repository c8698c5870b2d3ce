#pragma once
// Stand-in for the maker's sound library Tonekit ("Tonekit.dll", libTonekit.so): plays WAV
// (PCM 8/16-bit) and MP3 files through the platform's sound device and reports playback to
// the notification function set under the key "notify".
//
// Texts are NUL-terminated UTF-16. Lengths and the "time_len" of the messages are in
// milliseconds. Messages, from Tonekit's playback thread:
//   0x4212  playback began; value {"time_len":<ms>}
//   0x4202  sound energy (with "notify_energy" "1"), one per 100 ms played; value 0..100
//   0x4214  playback ended: the file is done or playback was stopped; alone, without 0x4212,
//           when no sound device opened (no sound server answers)
// A stopped or replaced playback has sent its 0x4214 when sndStop / sndPlay return, unless
// they were called from inside one of that playback's own messages: its 0x4214 then follows
// from its thread while the next playback may already report. Every message of a playback
// carries the user_data given to the sndPlay that started it.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

#define TONEKIT_API __attribute__((visibility("default")))

typedef void (*TonekitNotify)(int32_t key, const char16_t* value, void* user_data);

// Keys: "notify" (decimal address of a TonekitNotify, "0" unsets it), "notify_energy"
// ("1" on), "play_param" ({"range_play":"1","beginpos":"b","endpos":"e"}: play from b to e,
// both in tenths of the file's length, 0..10). -2 for an unknown key or a bad value, else 0.
TONEKIT_API int32_t sndSetParam(const char16_t* key, const char16_t* value);
// Key "play_param" with the request in `buffer`: {"pause":"1"} or {"continue":"1"}.
// `length` receives the answer's length (always 0). -2 for anything else, else 0.
TONEKIT_API int32_t sndGetParam(const char16_t* key, char16_t* buffer, int32_t* length);
// Starts playing `file` (a playback under way is stopped first); *file_len receives its
// length in ms (0 when it cannot be read). 0, or -1 when the file cannot be played.
TONEKIT_API int32_t sndPlay(const char16_t* file, int32_t* file_len, void* user_data);
// Plays `file` to its end before returning, without messages. 0 or -1.
TONEKIT_API int32_t sndSyncPlay(const char16_t* file);
// Stops playback or recording: 1 when something was stopped, else 0.
TONEKIT_API int32_t sndStop(void);
// Records `time_len_ms` of sound input (until sndStop when 0) into the WAV file `file`, put in
// place whole when the recording ends. 0, or -1 for a bad argument or a file that cannot be
// made there (its folder missing, or the name no regular file: a FIFO or device is never
// opened), or -3 when there is no sound input (no server, or one that refuses the stream); on
// a failure the file stays as it was.
TONEKIT_API int32_t sndRecord(const char16_t* file, int32_t time_len_ms, void* user_data);
// *length receives the file's length in ms: 1 on success, 0 when it cannot be read.
TONEKIT_API int32_t sndScanfile(const char16_t* file, int32_t* length, void* user_data);
// Measures the input level for automatic gain; leaves *gain as it is here. 0.
TONEKIT_API int32_t sndAutogain(const char16_t* file, int32_t* gain, void* user_data);

#ifdef __cplusplus
}
#endif
