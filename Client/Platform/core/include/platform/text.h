#pragma once
// Text encodings. UTF-8 inside; UTF-16 is std::u16string (wchar_t is 32-bit here and never
// stands for a UTF-16 unit); the ANSI code page is GBK (936), converted through iconv.
#include <string>
#include <string_view>

namespace platform {

constexpr unsigned CP_ACP = 0;  // the ANSI code page: GBK
constexpr unsigned CP_GBK = 936;
constexpr unsigned CP_UTF8 = 65001;
// Other code pages go to iconv as "CP<n>"; one iconv does not know is taken as CP_ACP.

// Invalid input bytes become U+FFFD, as Windows does without MB_ERR_INVALID_CHARS.
std::u16string MultiByteToWideChar(unsigned code_page, const std::string& text);

// Characters the code page cannot hold become '?' (the Windows default character);
// `used_default` (optional) tells whether that happened.
std::string WideCharToMultiByte(unsigned code_page, const std::u16string& text,
                                bool* used_default = nullptr);

// Appends code point `cp` as UTF-8; a surrogate or a number past U+10FFFF, no character,
// appends nothing.
void AppendUtf8(std::string* out, char32_t cp);
inline std::string CodePointToUtf8(char32_t cp) {
  std::string out;
  AppendUtf8(&out, cp);
  return out;
}

// True when every byte is ASCII (below 0x80): such text reads the same in UTF-8 and in the
// ANSI code page.
bool IsAscii(std::string_view text);
// True when `text` is valid UTF-8: no overlong form, encoded surrogate, number past U+10FFFF
// or cut sequence, the test names that may be GBK or UTF-8 are told apart by.
bool IsUtf8(const std::string& text);

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::string Utf8ToAnsi(const std::string& text);  // UTF-8 -> GBK
std::string AnsiToUtf8(const std::string& text);  // GBK -> UTF-8

// ASCII-only case folding, as the Windows name comparisons need. For UTF-8 (and ASCII) text,
// where every byte below 0x80 is a character of its own.
std::string ToLowerAscii(std::string text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// The same for text in the ANSI code page (GBK), whose two-byte characters (a lead byte
// 0x81-0xFE, then a trail byte 0x40-0x7E or 0x80-0xFE) may end in an ASCII letter or ']':
// only single-byte characters fold or match, never a trail byte.
std::string ToLowerAnsi(std::string text);
bool EqualsIgnoreCaseAnsi(const std::string& a, const std::string& b);
// Position of the first (or with `last`, the last) single-byte character `c`; npos if none.
std::size_t FindAnsiChar(const std::string& text, char c, bool last = false);

}  // namespace platform
