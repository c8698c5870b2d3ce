#include "platform/text.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
using ConverterKey = std::pair<std::string, std::string>;  // to, from

// The converters, shared by every thread: an iconv_t keeps state and is not thread-safe, so
// each is lent to one caller at a time, and opening one per call would be needlessly slow.
// Nothing here is per thread and no converter is closed while the library is in use, so that a
// thread's first conversion and its end never go through the dynamic loader (a thread-local
// destructor registers under the loader's lock, and closing a converter may unload its gconv
// module): a library being unloaded holds that lock while it joins its threads, which may be
// converting text. The pool's converters are closed when this library goes (a program that
// loads and unloads it leaks nothing); conversions after that, from destructors that run
// later, open and close converters of their own.
std::atomic<bool> g_pool_closed{false};

class ConverterPool {
 public:
  ~ConverterPool() {
    std::lock_guard<std::mutex> lock(mutex_);
    g_pool_closed = true;
    for (auto& [key, converters] : spare_)
      for (iconv_t cd : converters) iconv_close(cd);
    spare_.clear();
    unknown_.clear();
  }
  // A converter in its initial state, or kNoConverter when iconv has none for the pair.
  iconv_t Take(const ConverterKey& key) {
    if (!g_pool_closed) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unknown_.count(key)) return kNoConverter;
      auto it = spare_.find(key);
      if (it != spare_.end() && !it->second.empty()) {
        iconv_t cd = it->second.back();
        it->second.pop_back();
        return cd;
      }
    }
    iconv_t cd = iconv_open(key.first.c_str(), key.second.c_str());
    if (cd == kNoConverter && !g_pool_closed) {
      std::lock_guard<std::mutex> lock(mutex_);
      unknown_.insert(key);
    }
    return cd;
  }
  void Give(const ConverterKey& key, iconv_t cd) {
    if (g_pool_closed) {
      iconv_close(cd);
      return;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::lock_guard<std::mutex> lock(mutex_);
    spare_[key].push_back(cd);
  }

 private:
  std::mutex mutex_;
  std::map<ConverterKey, std::vector<iconv_t>> spare_;
  std::set<ConverterKey> unknown_;
};

ConverterPool& Pool() {
  // Built on first use, so any static initialiser of this library may convert text.
  static ConverterPool pool;
  return pool;
}

// One converter lent from the pool for the life of this object.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : key_(to, from), cd_(Pool().Take(key_)) {}
  ~Converter() {
    if (valid()) Pool().Give(key_, cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd_ != kNoConverter; }
  iconv_t get() const { return cd_; }

 private:
  ConverterKey key_;
  iconv_t cd_;
};

// The ANSI code page's converters are opened as the library loads: iconv goes through the
// dynamic loader for the first converter of a pair only.
[[maybe_unused]] const bool g_ansi_converters_opened = [] {
  const Converter to_ansi("CP936", "UTF-32LE"), from_ansi("UTF-32LE", "CP936");
  return to_ansi.valid() && from_ansi.valid();
}();

// The iconv name of a Windows code page. The ANSI code page is GBK; Windows' 936 also maps
// 0x80 to the euro sign, which glibc's CP936 does as well.
std::string IconvName(unsigned code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_GBK:
      return "CP936";
    case 54936:
      return "GB18030";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 1200:
      return "UTF-16LE";
    default:
      return "CP" + std::to_string(code_page);
  }
}

std::unique_ptr<Converter> AnsiConverter(unsigned code_page, bool to_utf32) {
  const std::string name = IconvName(code_page);
  auto make = [to_utf32](const std::string& ansi) {
    return to_utf32 ? std::make_unique<Converter>("UTF-32LE", ansi)
                    : std::make_unique<Converter>(ansi, "UTF-32LE");
  };
  std::unique_ptr<Converter> converter = make(name);
  if (!converter->valid() && name != "CP936") {
    // A code page iconv does not know is treated as the ANSI code page.
    return AnsiConverter(CP_ACP, to_utf32);
  }
  if (!converter->valid()) converter = make("GBK");
  return converter;
}

void AppendUtf16(std::u16string* out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out->push_back(kReplacement);
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

// Decodes UTF-8; each maximal invalid subsequence becomes U+FFFD (the Unicode practice
// Windows follows), so overlong forms, surrogates and truncated sequences never pass.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char c = s[j];
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      out.push_back(cp);
    } else {
      out.push_back(kReplacement);
    }
    i = j;
  }
  return out;
}

// Decodes UTF-16; a lone surrogate becomes `lone`.
std::u32string DecodeUtf16(const std::u16string& text, char32_t lone) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(lone);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::u16string AnsiToUtf16(unsigned code_page, const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  const std::unique_ptr<Converter> converter = AnsiConverter(code_page, true);
  if (!converter->valid()) {
    for (unsigned char c : text) out.push_back(c < 0x80 ? c : kReplacement);
    return out;
  }
  iconv_t cd = converter->get();
  std::string input = text;
  char* in = &input[0];
  size_t in_left = input.size();
  char32_t buffer[256];
  while (in_left > 0) {
    char* o = reinterpret_cast<char*>(buffer);
    size_t o_left = sizeof buffer;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    size_t produced = (sizeof buffer - o_left) / sizeof(char32_t);
    for (size_t k = 0; k < produced; ++k) AppendUtf16(&out, buffer[k]);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ: one bad byte; EINVAL: a lead byte cut off at the end.
      out.push_back(kReplacement);
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string Utf32ToAnsi(unsigned code_page, const std::u32string& text, bool* used_default) {
  std::string out;
  if (text.empty()) return out;
  const std::unique_ptr<Converter> converter = AnsiConverter(code_page, false);
  if (!converter->valid()) {
    for (char32_t c : text) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('?');
        if (used_default) *used_default = true;
      }
    }
    return out;
  }
  iconv_t cd = converter->get();
  std::u32string input = text;
  char* in = reinterpret_cast<char*>(&input[0]);
  size_t in_left = input.size() * sizeof(char32_t);
  char buffer[512];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, sizeof buffer - o_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out.push_back('?');
      if (used_default) *used_default = true;
      size_t skip = in_left < sizeof(char32_t) ? in_left : sizeof(char32_t);
      in += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Flush any shift state (none for GBK, but other code pages may have one).
  char* o = buffer;
  size_t o_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buffer, sizeof buffer - o_left);
  return out;
}

}  // namespace

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    return;  // a surrogate is half of a UTF-16 pair, no character
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string MultiByteToWideChar(unsigned code_page, const std::string& text) {
  if (code_page == CP_UTF8) return Utf8ToUtf16(text);
  return AnsiToUtf16(code_page, text);
}

std::string WideCharToMultiByte(unsigned code_page, const std::u16string& text,
                                bool* used_default) {
  if (used_default) *used_default = false;
  if (code_page == CP_UTF8) return Utf16ToUtf8(text);  // Windows: no default char for UTF-8
  // A lone surrogate has no ANSI form: it becomes the default character.
  constexpr char32_t kLone = 0xFFFFFFFFu;
  std::u32string cps = DecodeUtf16(text, kLone);
  std::u32string clean;
  std::string out;
  bool used = false;
  for (char32_t c : cps) {
    if (c == kLone) {
      out += Utf32ToAnsi(code_page, clean, &used);
      clean.clear();
      out.push_back('?');
      used = true;
    } else {
      clean.push_back(c);
    }
  }
  out += Utf32ToAnsi(code_page, clean, &used);
  if (used_default) *used_default = used;
  return out;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsUtf8(const std::string& text) {
  // Whatever does not decode comes back as U+FFFD, whose bytes differ from the ones it stands
  // for; a U+FFFD in the text comes back as itself.
  std::string again;
  again.reserve(text.size());
  for (char32_t cp : DecodeUtf8(text)) AppendUtf8(&again, cp);
  return again == text;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : DecodeUtf8(text)) AppendUtf16(&out, cp);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char32_t cp : DecodeUtf16(text, kReplacement)) AppendUtf8(&out, cp);
  return out;
}

std::string Utf8ToAnsi(const std::string& text) {
  return WideCharToMultiByte(CP_ACP, Utf8ToUtf16(text));
}

std::string AnsiToUtf8(const std::string& text) {
  return Utf16ToUtf8(MultiByteToWideChar(CP_ACP, text));
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// Calls `each(position, single)` for every character of GBK text; `single` is false for the
// two-byte ones. A lead byte without a valid trail counts as a character of its own.
template <typename F>
void ForEachAnsiChar(const std::string& text, F each) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x81 && lead <= 0xFE && i + 1 < text.size()) {
      const auto trail = static_cast<unsigned char>(text[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        each(i++, false);
        continue;
      }
    }
    each(i, true);
  }
}

}  // namespace

std::string ToLowerAnsi(std::string text) {
  ForEachAnsiChar(text, [&text](size_t i, bool single) {
    if (single && text[i] >= 'A' && text[i] <= 'Z')
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
  });
  return text;
}

bool EqualsIgnoreCaseAnsi(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ToLowerAnsi(a) == ToLowerAnsi(b);
}

std::size_t FindAnsiChar(const std::string& text, char c, bool last) {
  std::size_t found = std::string::npos;
  ForEachAnsiChar(text, [&](size_t i, bool single) {
    if (single && text[i] == c && (last || found == std::string::npos)) found = i;
  });
  return found;
}

}  // namespace platform
