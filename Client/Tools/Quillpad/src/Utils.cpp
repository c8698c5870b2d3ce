/*
 * Converts text between GBK and UTF-16, tidies and joins paths in fixed buffers, and wraps a
 * recursive mutex. The path functions all rest on Normalized, which looks at the disk, so their
 * results depend on which folders exist. They write back into the caller's buffer.
 */
#include "Utils.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "platform/text.h"

namespace quillpad {

CriticalSectionHolder g_csHWEngine;

std::string WideToLocale(const std::u16string& text) {
  bool lost = false;
  std::string out = platform::WideCharToMultiByte(platform::CP_GBK, text, &lost);
  // A partial conversion is dropped whole, so a caller cannot tell it from empty input.
  return lost ? std::string() : out;
}

std::string WideToLocale(const char16_t* text) {
  return text ? WideToLocale(std::u16string(text)) : std::string();
}

std::u16string LocaleToWide(const std::string& text) {
  std::u16string out = platform::MultiByteToWideChar(platform::CP_GBK, text);
  // GBK holds no U+FFFD, so one in the result marks bytes that were no GBK text.
  return out.find(u'\uFFFD') == std::u16string::npos ? out : std::u16string();
}

std::u16string LocaleToWide(const char* text) {
  return text ? LocaleToWide(std::string(text)) : std::u16string();
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With '/' as separator, "//a//b\c" becomes "//a/b/c", and "//a/b/c/" if that is an existing
// folder.
std::string Normalized(const std::string& text, char sep) {
  std::string out;
  out.reserve(text.size() + 1);
  size_t i = 0;
  // A leading run keeps two separators, so a network path stays one.
  if (i < text.size() && IsSeparator(text[i])) {
    size_t run = 0;
    while (i < text.size() && IsSeparator(text[i])) ++i, ++run;
    out.append(run >= 2 ? 2 : 1, sep);
  }
  for (; i < text.size(); ++i) {
    if (IsSeparator(text[i])) {
      if (out.empty() || out.back() != sep) out += sep;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.back() != sep && IsFolder(out)) out += sep;
  return out;
}

}  // namespace

// The buffer needs room for one more character than its text, as an existing folder "a" grows to
// "a/".
int PathNormalize(char* path, char sep) {
  if (!path) return 0;
  std::string out = Normalized(path, sep);
  // Only a folder's added separator can lengthen the text; keep it within the buffer.
  if (out.size() >= static_cast<size_t>(kMaxPath) && out.size() > std::strlen(path)) out.pop_back();
  std::memcpy(path, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

char* PathAppend(char* path, const char* tail, char sep) {
  if (!path) return nullptr;
  if (!tail) return path;
  if (std::strlen(path) + std::strlen(tail) > static_cast<size_t>(kMaxPath)) return nullptr;
  // The joining is done in strings and copied back only after the last length check, so a null
  // result leaves the buffer untouched.
  std::string joined = Normalized(path, sep);
  std::string rest = Normalized(tail, sep);
  if (joined.empty()) {
    joined = rest;
  } else {
    if (joined.back() != sep) joined += (sep == '/' ? '/' : '\\');
    // One separator at the start of the tail is dropped: "a" and "/b" give "a/b".
    joined += (!rest.empty() && rest[0] == sep) ? rest.substr(1) : rest;
  }
  if (joined.size() + 1 > static_cast<size_t>(kMaxPath)) return nullptr;
  std::memcpy(path, joined.c_str(), joined.size() + 1);
  return path;
}

std::string PathJoin(const char* base, const char* tail, char sep) {
  char buffer[kMaxPath] = {0};
  if (base) std::strncpy(buffer, base, kMaxPath - 1);
  const char* joined = PathAppend(buffer, tail, sep);
  return joined ? std::string(joined) : std::string();
}

char* PathFolder(char* out, const char* path, char sep) {
  if (!out) return nullptr;
  if (!path) {
    out[0] = '\0';
    return out;
  }
  // memmove, because the two buffers may overlap.
  if (out != path) std::memmove(out, path, std::strlen(path) + 1);
  PathNormalize(out, sep);
  // "/a/b.txt" gives "/a/". An existing folder "/a" also gives "/a/", since normalizing has just
  // added its final separator.
  char* last = std::strrchr(out, sep);
  if (last) {
    last[1] = '\0';
  } else {
    out[0] = '\0';
  }
  return out;
}

int CriticalSectionHolder::Create() {
  // Any earlier mutex is deleted first, so no thread may hold it at this point.
  Release();
  section_ = new (std::nothrow) std::recursive_mutex;
  return section_ ? 0 : -1;
}

void CriticalSectionHolder::Release() {
  delete section_;
  section_ = nullptr;
}

void CriticalSectionHolder::Enter() {
  if (section_) section_->lock();
}

void CriticalSectionHolder::Leave() {
  if (section_) section_->unlock();
}

}  // namespace quillpad
