#pragma once
// The download manager "Qdum.dll" (upgrade/libQdum.so) as its callers see it: downloads over
// HTTP, one at a time in the order they were created, reported through one callback on the
// manager's own event thread. Texts are UTF-8.
//
// Events (the JSON text's members):
//   1  progress, at most every 100 ms: "len" (bytes in all, 0 when unknown), "cur_len"
//      (bytes so far), "speed" (kilobytes per second)
//   3  complete: the same and "file", the stored file's path
//   4  failed (refused, a status other than 2xx, a short body, a body with neither a length
//      nor chunks whose answer states no SHA-256 digest that matches it, a write error, a
//      link at the path): "error"
// The file is written as "<path>.part" and renamed when whole; a failed one leaves nothing,
// and what stood at the path before stays.
// qdu_create_download and qdu_delete_download may be called from inside the callback; after
// qdu_delete_download returns, no event of that id follows. qdum_destroy may be called from
// any thread, the callback's included; a process may also end without it.
#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QdumEventCallback)(int download_id, int event, const char* json);

// 0; a second call replaces the callback. `reserved` is not used.
int qdum_init(QdumEventCallback callback, int reserved);
// The new download's id (from 1), or -1 without qdum_init or with a null text. `reserved`
// and `priority` are not used.
int qdu_create_download(const char* url, const char* local_path, int reserved, int priority);
// Stops and forgets a download; 0, or -1 for an unknown id.
int qdu_delete_download(int download_id);
// Stops everything; the event thread is gone when it returns (when called from the callback:
// once the callback has returned). 0.
int qdum_destroy(void);

#ifdef __cplusplus
}
#endif
