#pragma once
// Text encodings. UTF-8 inside; UTF-16 is std::u16string (wchar_t is 32-bit here and never
// stands for a UTF-16 unit); the ANSI code page is GBK (936), converted through iconv.
#include <string>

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

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::string Utf8ToAnsi(const std::string& text);  // UTF-8 -> GBK
std::string AnsiToUtf8(const std::string& text);  // GBK -> UTF-8

// ASCII-only case folding, as the Windows name comparisons need.
std::string ToLowerAscii(std::string text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace platform
