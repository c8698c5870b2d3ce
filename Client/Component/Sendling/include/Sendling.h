#pragma once
// Sendling: hands file uploads to the local upload service over the upload bus and reports
// statuses, results and failures through one callback.
//
// Callback codes (json is compact UTF-8 as the service sent it, valid only during the call):
//   1  {"filename":F,"params":P}  a request was not handed to the service before its deadline
//   1  null                       the bus failed (no service, no reply, a socket error)
//   2  {"filename":F,"params":P}  the service's result with "success" "0"
//   3  {"id":I,"filename":F,"params":P}  the service's result with "success" "1"
//   4, 5  {"id":I,"data":D}       statuses 4 and 5
//   6  {"id":I,"persent":N} or {"id":I}  status 6 (progress)
//   7, 8  {"id":I}                statuses 7 and 8
// The callback runs on the library's worker thread, one call at a time; the whole bus waits
// for it. It may call the exports below.

#if defined(SENDLING_BUILD)
#define SENDLING_API __attribute__((visibility("default")))
#else
#define SENDLING_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KelmUmCallback)(int code, const char* json);

// Starts the worker and the upload endpoint. 0, or -1 when the endpoint cannot be made or
// is already registered (a second call while one is in force; the first callback stays and
// no second worker starts). `reserved` is not read.
SENDLING_API int KelmUmInitialize(int reserved, KelmUmCallback cb);

// Queues an upload of `filename` with `params` (byte texts, passed on as they are; null is
// taken as the empty text). Always 0: the outcome arrives through the callback. Before
// KelmUmInitialize or after KelmUmTerminate nothing is sent and nothing is reported.
SENDLING_API int KelmUmUpload(const char* filename, const char* params);

// Unregisters the endpoint, drops the queued uploads without callbacks and waits up to
// 200 ms for the worker: 0 when it ended or none ran, 258 when it still runs (it ends after
// its current pass and is joined at the next KelmUmInitialize or when the library unloads).
SENDLING_API int KelmUmTerminate(void);

#ifdef __cplusplus
}
#endif
