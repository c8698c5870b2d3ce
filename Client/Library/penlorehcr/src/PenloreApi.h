#pragma once
// The engine's entry points, bound by name from the loaded engine library.
#include <cstdint>

namespace platform {
class Library;
}

namespace penlorehcr {

// One ink point as the engine reads it; (-1, -1) ends a stroke.
struct InkPoint {
  int16_t x;
  int16_t y;
};
static_assert(sizeof(InkPoint) == 4, "the engine reads packed 16-bit pairs");

struct PenloreApi {
  using InitFn = int (*)(const void* model, int size);
  using SetParamFn = int (*)(int which, int value);
  // Chinese and English multi-line recognition share these arguments: points, count, text,
  // text size, per-character first and last point, line count, per-line values.
  using RecognizeLinesFn = int (*)(const InkPoint* points, int count, uint16_t* text, int text_size,
                                   uint16_t* range_a, uint16_t* range_b, uint16_t* line_count,
                                   uint16_t* line_values);
  using ExitFn = int (*)();
  using Py2HzFn = int (*)(const uint16_t* pinyin, uint16_t* out);

  InitFn Inkr_Init = nullptr;
  SetParamFn Inkr_SetParam = nullptr;
  void* Inkr_SetWritingArea = nullptr;  // bound, not called
  void* Inkr_Recognize = nullptr;       // bound, not called
  RecognizeLinesFn Inkr_RecognizeEnglishMultiLine = nullptr;
  RecognizeLinesFn Inkr_RecognizeHZ = nullptr;
  ExitFn Inkr_Exit = nullptr;
  void* Inkr_GetResultPoint = nullptr;  // bound, not called
  Py2HzFn py2hz = nullptr;

  // A name the library lacks leaves its entry null.
  void Bind(const platform::Library& library);
};

}  // namespace penlorehcr
