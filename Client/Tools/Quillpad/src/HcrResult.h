#pragma once
// The engine's recognition result (a UTF-8 JSON text) read into a flat run of candidates,
// and the UTF-8/UTF-16 conversions of the recognition worker.
#include <cstdlib>

namespace quillpad {

// Each candidate becomes the first UTF-16 unit of every alternative of every word, then a 0
// unit, while fewer than *count units (the capacity on entry) are written. *count gets the
// number written. Text that is not JSON (or nests too deep) gives none. Always 0.
int ParseHcrResult(const char* result, char16_t* out, void* unused, int* count);

// New texts, zero-filled one unit beyond the converted text; the caller frees them with
// free(). A null or unconvertible input gives an empty text.
char* _ucs2utf8s(const char16_t* text);
char16_t* _utf8ucs2s(const char* text);
char16_t* utf8ToUcs2(const char* text);  // the same without the trace scope

}  // namespace quillpad
