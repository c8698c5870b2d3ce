#pragma once
// Text, path and lock helpers of the writing pad.
//
// The narrow text of the pad's locale is the Chinese ANSI code page (GBK); UTF-16 is
// std::u16string. Paths are UTF-8 here and use a caller-chosen separator.
#include <mutex>
#include <string>

namespace quillpad {

// The longest path buffer the path helpers work in, its ending NUL included.
constexpr int kMaxPath = 260;

// UTF-16 to GBK; empty when GBK cannot hold a character (or on a lone surrogate).
std::string WideToLocale(const std::u16string& text);
std::string WideToLocale(const char16_t* text);
// GBK to UTF-16; empty when the bytes are no GBK text.
std::u16string LocaleToWide(const std::string& text);
std::u16string LocaleToWide(const char* text);

// Both separators become `sep`; runs collapse to one, except two at the very start; an
// existing folder gets a final separator. Returns the new length.
int PathNormalize(char* path, char sep);
// Appends `tail` to the path buffer (kMaxPath characters); null when the result or the
// input does not fit (the buffer is then left as it was), the buffer otherwise.
char* PathAppend(char* path, const char* tail, char sep);
// base + tail through PathAppend; empty when the result would not fit.
std::string PathJoin(const char* base, const char* tail, char sep);
// The folder of `path`, ending in `sep`, written to `out` (which may be `path`); empty
// when the path has no separator.
char* PathFolder(char* out, const char* path, char sep);

// The pad's critical section: re-entrant on one thread, as the recognizer relies on.
class CriticalSectionHolder {
 public:
  CriticalSectionHolder() { Create(); }
  ~CriticalSectionHolder() { Release(); }
  CriticalSectionHolder(const CriticalSectionHolder&) = delete;
  CriticalSectionHolder& operator=(const CriticalSectionHolder&) = delete;

  int Create();  // 0, or -1 without memory
  void Release();
  void Enter();
  void Leave();

 private:
  std::recursive_mutex* section_ = nullptr;
};

class ScopedCriticalSection {
 public:
  explicit ScopedCriticalSection(CriticalSectionHolder* holder) : holder_(holder) {
    if (holder_) holder_->Enter();
  }
  ~ScopedCriticalSection() {
    if (holder_) holder_->Leave();
  }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSectionHolder* holder_;
};

// The handwriting-state lock, there before the program's entry runs.
extern CriticalSectionHolder g_csHWEngine;

}  // namespace quillpad
