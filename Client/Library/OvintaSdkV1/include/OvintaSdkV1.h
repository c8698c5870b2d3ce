#pragma once
/* OvintaSdkV1: collects students' key presses from a radio answer-device receiver.
 *
 * Texts are narrow strings: paths and the version in the ANSI code page (GBK), card ids as
 * the roster file spells them. Every buffer belongs to the caller and no export takes its
 * size, so each buffer must hold at least the minimum given here.
 *
 * Threads: exports may be called from any thread. The callback runs on the library's reader
 * thread, one press at a time, and may call any export, OVN_shut_down included. Once
 * OVN_shut_down has returned no callback runs until the next successful OVN_start_up. */

#ifdef __cplusplus
extern "C" {
#endif

#define OVN_API __attribute__((visibility("default")))

/* One key press: the card id as 8 lower-case hex digits (valid during the call only) and the
 * key code, 1 to 255. */
typedef void (*OVN_KeyCallback)(const char* cardIdText, int key);

/* Loads the roster from `classXmlPath` and opens the receiver. 1 when started. 0 for a null
 * path (errText untouched), or with "error: fail to load class xml" (the previous roster
 * stays) or "error: fail to start hid device." (the new roster stays) in `errText`, which
 * may be NULL and else holds at least 33 bytes. Called while a receiver is open it loads the
 * roster and keeps that receiver, returning 1. */
OVN_API int OVN_start_up(const char* classXmlPath, char* errText);

/* Closes the receiver and waits for its reader to end (from the callback: the reader ends
 * when the callback returns). Nonzero when an open receiver was closed, else 0. Roster,
 * answers, callback and an open collection stay. */
OVN_API int OVN_shut_down(void);

/* Sets the callback for every key press: 1, or 0 for NULL (the one set stays). */
OVN_API int OVN_set_callback(OVN_KeyCallback fn);

/* Writes "1.0.0.358" into `out` (at least 10 bytes): 1, or 0 for NULL. */
OVN_API int OVN_getVersion(char* out);

/* The number of roster entries. */
OVN_API int OVN_get_student_count(void);

/* Copies the card id of roster entry `index` (card id order) into `out`: 1, or 0 for NULL or
 * an index out of range. `out` holds at least the card id's length + 1 bytes. */
OVN_API int OVN_get_student_card_at(int index, char* out);

/* Opens a collection with an empty answer table: 1; 0 while one is open or without a
 * started receiver. */
OVN_API int OVN_startCollect(void);

/* Closes the collection; its answers stay readable. Always 0. */
OVN_API int OVN_stopCollect(void);

/* The answers, one element "sequence,answer" per student in roster order joined by "|":
 * 1 with the text in `result`, which holds at least 13 * OVN_get_student_count() bytes.
 * 0 with "error:no data" (no collection yet) or "ok:no data" (empty roster) in `status`
 * (NULL or at least 14 bytes), or 0 for a NULL `result`. */
OVN_API int OVN_queryCollect(char* result, char* status);

#ifdef __cplusplus
}
#endif
