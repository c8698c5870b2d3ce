#pragma once
// penlorehcr: a JSON front of the handwriting recognition engine Penlore ("Penlore.dll",
// libPenlore.so), loaded from this library's own folder by Init.
//
// The engine keeps one global state; the library serialises every call into it, so the
// exports may be called from any thread.
//
// Text results are new buffers in the ANSI code page (GBK), zero-terminated, allocated with
// malloc: the caller owns each one and releases it with free(). The library keeps no
// reference to them.
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define PENLOREHCR_API __attribute__((visibility("default")))

// Loads the engine and its model file "Penlore.dat" (beside this library, else in
// "KelmIme/" below its folder) and starts the engine. 0 (or the engine's own start-up result)
// when ready; 2 when the engine library or the model file cannot be loaded.
PENLOREHCR_API int Init(void);

// `request`: {"manner": engine mode, "mode": sub-flags, "lan": recognition type
// (2147483904 = 0x80000100 for Chinese, anything else English), "data": [[x, y], ...] ink
// points in writing order, (-1, -1) ending each stroke}. Returns the recognised text (English
// lines separated by '\n'), or NULL for a bad request, fewer than five points, an engine
// failure or no successful Init. Free the result with free().
PENLOREHCR_API char* RecognizeJSON(const char* request);

// The characters a zero-terminated UTF-16 pinyin syllable can stand for, or NULL when there
// are none (or no successful Init). Free the result with free().
PENLOREHCR_API char* Pinyin2HZ(const char16_t* pinyin);

// Ends the engine: its Inkr_Exit result, or -1 without a successful Init.
PENLOREHCR_API int UnInit(void);

#ifdef __cplusplus
}
#endif
