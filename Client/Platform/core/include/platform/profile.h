#pragma once
// Private-profile (ini) files with the Windows rules: case-insensitive sections and keys
// (ASCII letters fold; names are GBK, the ANSI code page, whose two-byte characters never
// fold or split, or UTF-8 in a file that starts with a UTF-8 byte-order mark),
// blanks around names and values trimmed, one pair of surrounding quotes removed from a
// value, ';' comment lines, the first matching section and key win, a missing file reads as
// empty, and writes keep every other line as it was.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// GetPrivateProfileStringA: copies at most size-1 characters and a terminating 0 into
// `buffer` and returns the number copied (size-1 when truncated). A null section lists the
// section names, a null key the section's keys, each 0-terminated with a final extra 0
// (size-2 when truncated). A missing key copies `default_value` (trailing blanks removed).
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* buffer, uint32_t size, const std::string& file);

// Convenience form without a size limit.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file);

// GetPrivateProfileIntA: leading decimal digits of the value (with a sign), `default_value`
// when the key is missing; a value without digits is 0.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int default_value,
                         const std::string& file);

// WritePrivateProfileStringA: null value deletes the key, null key deletes the section.
// Creates the file when missing (not its folder). Returns false when it cannot write, and
// refuses (false, file untouched) line breaks anywhere, a ']' character in the section (the
// second byte of a GBK character may be 0x5D and is no ']'), and a key that
// is empty, holds '=' or starts with ';' or '['. A delete from a missing file succeeds.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);

}  // namespace platform
