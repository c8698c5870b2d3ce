/*
 * Looks up the engine's functions by name and keeps them as pointers; a missing name isn't
 * reported here, so callers test an entry for null before using it.
 */
#include "PenloreApi.h"

#include "platform/library.h"

namespace penlorehcr {

// The pointers are valid only while `library` stays loaded.
void PenloreApi::Bind(const platform::Library& library) {
  Inkr_Init = library.Function<InitFn>("Inkr_Init");
  Inkr_SetParam = library.Function<SetParamFn>("Inkr_SetParam");
  Inkr_SetWritingArea = library.Symbol("Inkr_SetWritingArea");
  Inkr_Recognize = library.Symbol("Inkr_Recognize");
  Inkr_RecognizeEnglishMultiLine =
      library.Function<RecognizeLinesFn>("Inkr_RecognizeEnglishMultiLine");
  Inkr_RecognizeHZ = library.Function<RecognizeLinesFn>("Inkr_RecognizeHZ");
  Inkr_Exit = library.Function<ExitFn>("Inkr_Exit");
  Inkr_GetResultPoint = library.Symbol("Inkr_GetResultPoint");
  py2hz = library.Function<Py2HzFn>("py2hz");
}

}  // namespace penlorehcr
