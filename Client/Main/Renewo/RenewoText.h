#pragma once
// The text and file helpers every part of the update client uses; thin calls of the
// platform's conversions. "ANSI" is the system code page (GBK), code page 0.
#include <string>

#include "platform/paths.h"
#include "platform/text.h"

namespace renewo {

inline std::u16string AnsiToWide(const std::string& text, unsigned code_page = platform::CP_ACP) {
  return platform::MultiByteToWideChar(code_page, text);
}
inline std::string WideToAnsi(const std::u16string& text, unsigned code_page = platform::CP_ACP) {
  return platform::WideCharToMultiByte(code_page, text);
}
inline std::u16string AcpToWide(const std::string& text) { return AnsiToWide(text); }
inline std::string AcpToUtf8(const std::string& text) { return platform::AnsiToUtf8(text); }
inline std::u16string Utf8ToWide(const std::string& text) { return platform::Utf8ToUtf16(text); }
inline std::string WideToUtf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
// A regular file (a folder, FIFO or device is none).
inline bool FileExists(const std::string& path) { return platform::FileExists(path); }

}  // namespace renewo
