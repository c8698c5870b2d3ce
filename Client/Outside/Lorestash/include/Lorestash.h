#pragma once
// Stand-in for the maker's resource-store reader Lorestash ("Lorestash.dll",
// libLorestash.so): cuts one MP3 piece out of a store file.
//
// Store file (little-endian): the 8 bytes "LSTASH1\0", a 32-bit entry count, then per entry
// five 32-bit numbers: first, second, third (the entry's key), offset and length of its bytes
// from the start of the file.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the bytes of the entry (first, second, third) of the store `source` to
// `<out_dir><first>_<second>.mp3`, creating out_dir when missing. Paths are NUL-terminated
// UTF-16 with "\" or "/" separators. Non-zero on success; 0 for a missing or malformed store,
// a missing entry or a file that cannot be written. (The maker's library uses the Windows
// standard calling convention; x86-64 has only one.)
__attribute__((visibility("default"))) unsigned char ExtractMp3(const char16_t* source,
                                                                const char16_t* out_dir,
                                                                int32_t first, int32_t second,
                                                                int32_t third);

#ifdef __cplusplus
}
#endif
