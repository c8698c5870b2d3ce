#pragma once
// The recognition engine's C interface ("Penlore.dll"): one engine per loaded module, no
// locking inside, so callers serialise every call. Every int export answers 0 (or a count)
// on success, -1 when the work failed, -2 in the wrong state and -3 for a bad argument.
// Buffers, model blobs and user data stay the caller's.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PENLORE_BUILDING)
#define PENLORE_API __attribute__((visibility("default")))
#else
#define PENLORE_API
#endif

// A point of a flat point list; (-1, -1) closes a stroke.
typedef struct HwrPoint {
  int16_t x;
  int16_t y;
} HwrPoint;

typedef struct ActionParams {
  int32_t recogType, subFlags, engineMode, lmMode, candCount;  // parameters 0, 1, 2, 3, 4
  void* workBuffer;                                            // the classifier's, or null
  int32_t workSize;
  HwrPoint* points;
  int32_t pointCount;
} ActionParams;

typedef struct ActionWord {
  uint16_t* text;
  int32_t count;
} ActionWord;

// One request of Inkr_Action; the marks make its load steps run once per record.
typedef struct ActionRequest {
  int32_t code;  // 0x10000001 to 0x10000008
  ActionParams* params;
  ActionWord* word;
  const void* blob1;
  const void* blob2;
  int32_t blob1Size, blob2Size;
  void* userDict;
  void* userWords;
  int32_t userDictSize, userWordsSize;
  int32_t unit;
  uint16_t* out;
  int32_t* count;  // in: room in out; out: units written
  int32_t readyMark;
  int32_t blob1Mark, blob2Mark, userDictMark, userWordsMark;
} ActionRequest;

// The blob must stay valid and unchanged until Inkr_Exit.
PENLORE_API int Inkr_Init(const void* blob, int size);
// The buffer stays the caller's and is written to until detached (null) or Inkr_Exit.
PENLORE_API int Inkr_LoadUserDict(void* buffer, int size);
PENLORE_API int Inkr_LoadUserWord(const void* buffer, int size);
PENLORE_API int Inkr_SetParam(int which, int value);
PENLORE_API int Inkr_GetParam(int which);
PENLORE_API int Inkr_Recognize(HwrPoint* points, int count, uint16_t* out, int outMax);
PENLORE_API int Inkr_RecognizeHZ(HwrPoint* points, int count, uint16_t* codes, int codesMax,
                                 uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                                 uint16_t* lineCodeCounts);
PENLORE_API int Inkr_RecognizeEnglishMultiLine(HwrPoint* points, int count, uint16_t* codes,
                                               int codesMax, uint16_t* firstPoints,
                                               uint16_t* lastPoints, uint16_t* lineCount,
                                               uint16_t* lineCodeCounts);
PENLORE_API int Inkr_Predict(const uint16_t* context, int count, uint16_t* out, int outMax);
PENLORE_API int Inkr_LearnChar(const HwrPoint* points, int count, int code);
PENLORE_API int Inkr_LearnWord(const uint16_t* word, int count);
PENLORE_API int Inkr_Exit(void);
PENLORE_API int Inkr_GetHomophone(int code, uint16_t* out, int outMax);
PENLORE_API uint16_t Inkr_Trad2Simp(int code);
PENLORE_API uint16_t Inkr_Simp2Trad(int code);
PENLORE_API int Inkr_Action(ActionRequest* request);
PENLORE_API int Inkr_InitRealTimeRecog(void);
PENLORE_API int Inkr_ProcessPoints(const HwrPoint* points, int count);
PENLORE_API int Inkr_UpdateRecogResult(int mode, int* flags);
PENLORE_API int Inkr_GetRecogResult(uint16_t* out, int outMax, int* finished);
PENLORE_API int Inkr_ExitRealTimeRecog(void);
PENLORE_API int Inkr_GetResultPoint(int candidate, int index, int* firstPoint, int* lastPoint);
PENLORE_API int Inkr_SetWritingArea(int left, int right, int top, int bottom);
// A syllable's characters (out may be null to ask for the count); the static text stays ours.
PENLORE_API int py2hz(const uint16_t* syllable, uint16_t* out);
PENLORE_API const uint16_t* py2bz(const uint16_t* syllable);
PENLORE_API int py2monophone(const uint16_t* syllable, uint16_t* initial, uint16_t* final_,
                             uint16_t* numbered);

#ifdef __cplusplus
}
#endif
