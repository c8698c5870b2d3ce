#pragma once
// Stand-in for the maker's recording library Micrelle ("Micrelle.dll", libMicrelle.so):
// records the platform's sound input (16 kHz, mono, 16-bit) into a file, MP3 (LAME) when the
// name ends in ".mp3", WAV otherwise. One recording at a time.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

#define MICRELLE_API __attribute__((visibility("default")))

// `save_path`: NUL-terminated UTF-16, "\" or "/" separators. 0 when recording started;
// -1 while a recording runs, -2 for an empty path, -3 when the input cannot be opened, -4
// when the file cannot be made there (its folder is missing, or the name is no regular
// file: a FIFO or a device is never opened).
MICRELLE_API int32_t StartRecord(const char16_t* save_path);
// Ends the recording and puts its file in place whole: 0 when written, -1 when nothing records, -2
// when the file cannot be written.
MICRELLE_API int32_t RecordStop(void);

#ifdef __cplusplus
}
#endif
