#pragma once
// Packbridge's C exports: keep a zip archive in step with a folder tree, and unpack one.
// Paths are zero-terminated UTF-8 texts, "\" and "/" both separating; the caller keeps them.
// Both run on the calling thread and answer a code: 0 done; 1001 the folder is missing;
// 1002 the archive's folder is missing; 1003 the archive (or an entry) cannot be opened;
// 1004 no archive file; 1005 an output file cannot be made, or an entry names a place outside
// the folder; 1006 an entry cannot be read; 1100 the folder cannot be read or the archive
// written. An archive libzip cannot open answers libzip's error number (21 for one whose
// entries share their data, a zip bomb's trick: nothing of it is unpacked).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PACKBRIDGE_EXPORT __attribute__((visibility("default")))

// Makes `archivePath` hold exactly the files below `folder`, each under its relative path
// ("sub\b.txt") with the MD5 of its bytes as the entry comment.
PACKBRIDGE_EXPORT int32_t SyncZipFiles(const char* folder, const char* archivePath);

// Writes every entry of `archivePath` below `folder`, making the folders it needs; the archive
// is left as it was.
PACKBRIDGE_EXPORT int32_t UnZipFiles(const char* archivePath, const char* folder);

#ifdef __cplusplus
}
#endif
