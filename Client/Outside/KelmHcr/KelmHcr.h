#pragma once
// Stand-in for the writing pad's handwriting engine library "KelmHcr.dll" (libKelmHcr.so):
// instances over the suite's recognition engine Penlore, which keeps one global state, so
// every call is serialised and one engine serves all instances.
//
// Texts are UTF-8. Result texts belong to the library and stay valid until the same
// handle's next call.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELMHCR_API __attribute__((visibility("default")))

#define KelmHcr_OK 0
#define KelmHcr_ERROR_LoadEngine 5001
#define KelmHcr_ERROR_InvalidArgument 5002
#define KelmHcr_ERROR_Engine 5003
#define KelmHcr_ERROR_ModuleStart_INVINST 5006

#pragma pack(push, 1)
typedef struct KelmHcrPoint {
  int16_t x, y;  // x or y below 0 ends a stroke
  uint8_t flag;
} KelmHcrPoint;
#pragma pack(pop)

// `params`: "__HWR_RES__=<model file>" ("/" or "\" separate, doubled ones count once). The
// first successful create loads Penlore (beside this library, else at the suite root) and
// starts it with the model file.
KELMHCR_API int KelmHcrModuleCreate(int* handle, const char* params);
// The last instance's destroy stops the engine; the next create starts it again.
KELMHCR_API int KelmHcrModuleDestroy(int handle);
// `type`: bit 31 recognises Chinese, bit 0x10 adds the line gestures (one straight
// horizontal stroke answers backspace, 8, leftwards or space, 32, rightwards, first).
// `mode`: 0x1000 (single character) or 0x2003 (line). Clears the handle's ink. The pad's
// writing (0..4864 by 0..3840) reaches the engine scaled down to the engine's own size.
KELMHCR_API int KelmHcrModuleStart(int handle, int type, int mode, int, int, int, int, int, int);
KELMHCR_API int KelmHcrModuleAppendStrokes(int handle, const KelmHcrPoint* points, int count);
// [{"sn","lastsn","b","e","cs":[{"sc","ws":[{"b","cw":[{"w","sc"}]}]}]}]: one candidate
// per engine candidate (per character in mode 0x1000), one word per character, one
// alternative each.
KELMHCR_API int KelmHcrModuleGetResult(int handle, const char** result);
KELMHCR_API int KelmHcrSetPredictData(int handle, const char* utf8_text);
// The characters that may follow the predict data, as one text.
KELMHCR_API int KelmHcrGetPredictResult(int handle, const char** result);

#ifdef __cplusplus
}
#endif
