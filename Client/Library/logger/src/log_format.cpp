/*
 * Builds UTF-16 log text in two ways. log_format_w walks a printf-style format and takes its
 * values from an array of tagged arguments, so a conversion that disagrees with its argument is
 * converted or shown as text instead of misreading memory. Log_Stream gathers text through its <<
 * operators and hands the whole message to its sink on destruction. Both use snprintf for numbers
 * and widen the result.
 */
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "logger/logger.h"

namespace {

void AppendAscii(std::u16string* out, const char* text) {
  for (; *text; ++text) out->push_back(static_cast<unsigned char>(*text));
}

// Natural text of an argument by its own kind, whatever conversion asked for it. It serves %s and
// also the cases where argument and conversion do not fit; kNone gives empty text.
std::u16string ArgText(const Log_Arg& arg) {
  switch (arg.kind) {
    case Log_Arg::kStr:
      return to_wstring(arg.s);
    case Log_Arg::kStrW:
      return std::u16string(arg.w);
    case Log_Arg::kChar:
      return std::u16string(1, static_cast<char16_t>(arg.u));
    case Log_Arg::kInt: {
      std::string t = std::to_string(arg.i);
      return std::u16string(t.begin(), t.end());
    }
    case Log_Arg::kUInt: {
      std::string t = std::to_string(arg.u);
      return std::u16string(t.begin(), t.end());
    }
    case Log_Arg::kDouble: {
      char b[64];
      std::snprintf(b, sizeof b, "%g", arg.d);
      std::string t = b;
      return std::u16string(t.begin(), t.end());
    }
    case Log_Arg::kPtr: {
      char b[32];
      std::snprintf(b, sizeof b, "%p", arg.p);
      std::string t = b;
      return std::u16string(t.begin(), t.end());
    }
    case Log_Arg::kNone:
      break;
  }
  return std::u16string();
}

// Pads a text to the field width, on the left unless the '-' flag is given.
void AppendPadded(std::u16string* out, std::u16string text, const std::string& flags, int width,
                  int precision) {
  // Width and precision count UTF-16 units, not characters. A negative precision means none was
  // given.
  if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(precision);
  size_t pad = width > 0 && text.size() < static_cast<size_t>(width) ? width - text.size() : 0;
  bool left = flags.find('-') != std::string::npos;
  if (!left) out->append(pad, u' ');
  *out += text;
  if (left) out->append(pad, u' ');
}

// Value for a '*' width or precision. An argument of a non-integer kind is still consumed and
// counts as 0; when none is left the result is 0 and the position stays.
int IntArg(const Log_Arg* args, size_t count, size_t* next) {
  if (*next >= count) return 0;
  const Log_Arg& arg = args[(*next)++];
  return arg.kind == Log_Arg::kInt                                  ? static_cast<int>(arg.i)
         : arg.kind == Log_Arg::kUInt || arg.kind == Log_Arg::kChar ? static_cast<int>(arg.u)
                                                                    : 0;
}

}  // namespace

std::u16string log_format_w(const char16_t* format, const Log_Arg* args, size_t count,
                            size_t limit) {
  std::u16string out;
  if (!format) return out;
  size_t next = 0;
  const char16_t* p = format;
  // The limit is tested only between pieces, so one long argument can overshoot it; the resize
  // after the loop makes the final cut.
  while (*p && out.size() < limit) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const char16_t* start = p++;
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      flags += static_cast<char>(*p++);
    int width = -1;
    if (*p == u'*') {
      width = IntArg(args, count, &next);
      // As in printf, a negative '*' width means left alignment: -8 becomes the '-' flag with
      // width 8.
      if (width < 0) {
        flags += '-';
        width = -width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') width = (width < 0 ? 0 : width * 10) + (*p++ - u'0');
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        // A negative value from '*' stays negative and so counts as no precision at all.
        precision = IntArg(args, count, &next);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
    }
    // Length: h, hh, l, ll, L, z, j, t, w, I, I32, I64.
    int bits = 32;
    // The length only sets how many bits of an integer count; hh arrives as two h, going from 32
    // to 16 to 8. It is not copied into the rebuilt spec, since the arguments already have fixed
    // types.
    for (;;) {
      if (*p == u'h') {
        bits = bits == 16 ? 8 : 16;
        ++p;
      } else if (*p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't' || *p == u'q') {
        bits = 64;
        ++p;
      } else if (*p == u'w') {
        ++p;
      } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
        bits = 64;
        p += 3;
      } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
        bits = 32;
        p += 3;
      } else if (*p == u'I') {
        bits = 64;
        ++p;
      } else
        break;
    }
    char16_t conversion = *p;
    if (!conversion) {
      out.append(start, p);  // a format that ends inside a conversion stays as it is
      break;
    }
    ++p;
    if (conversion == u'n') {  // never writes through an argument
      // The argument is still skipped, so that the conversions after it keep their own arguments.
      if (next < count) ++next;
      continue;
    }
    const char* known = "diouxXeEfFgGaAcCsSp";
    // The range test must precede the narrowing cast: U+0164 would otherwise turn into 'd' and
    // pass as known.
    bool is_known = conversion < 128 && std::strchr(known, static_cast<char>(conversion));
    if (!is_known) {
      // An unknown conversion is copied as written and consumes no value argument, though a '*' in
      // it has already taken one.
      out.append(start, p);
      continue;
    }
    if (next >= count) continue;  // a missing argument prints nothing
    const Log_Arg& arg = args[next++];
    char c = static_cast<char>(conversion);
    // Rebuilds the conversion for snprintf with '*' already resolved: "%-*.2f" with width 8
    // becomes "%-8.2f".
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    // snprintf bounds each numeric field to this buffer, so at most 511 characters come out
    // whatever width the format asks for.
    char buffer[512];
    buffer[0] = '\0';
    bool is_int =
        arg.kind == Log_Arg::kInt || arg.kind == Log_Arg::kUInt || arg.kind == Log_Arg::kChar;
    if (c == 's' || c == 'S') {
      AppendPadded(&out, ArgText(arg), flags, width, precision);
    } else if (c == 'c' || c == 'C') {
      std::u16string text =
          is_int
              ? std::u16string(1, static_cast<char16_t>(arg.kind == Log_Arg::kInt ? arg.i : arg.u))
              : ArgText(arg);
      AppendPadded(&out, text, flags, width, -1);
    } else if (std::strchr("diouxX", c) && is_int) {
      uint64_t raw = arg.kind == Log_Arg::kInt ? static_cast<uint64_t>(arg.i) : arg.u;
      if (bits < 64) raw &= (uint64_t{1} << bits) - 1;  // as the narrower argument would be
      // The value is always passed as 64 bits here, so "ll" is needed whatever length the format
      // named.
      std::string full = spec + "ll" + c;
      if (c == 'd' || c == 'i') {
        int64_t value = static_cast<int64_t>(raw);
        // Restores the sign after masking: 200 under %hhd has bit 7 set, so the upper bits are
        // filled and -56 is printed.
        if (bits < 64 && (raw >> (bits - 1)) & 1)
          value = static_cast<int64_t>(raw | ~((uint64_t{1} << bits) - 1));
        std::snprintf(buffer, sizeof buffer, full.c_str(), static_cast<long long>(value));
      } else {
        std::snprintf(buffer, sizeof buffer, full.c_str(), static_cast<unsigned long long>(raw));
      }
      AppendAscii(&out, buffer);
    } else if (std::strchr("eEfFgGaA", c) && (arg.kind == Log_Arg::kDouble || is_int)) {
      // Integers are converted by value, so %f with the integer 3 prints 3.000000.
      double value = arg.kind == Log_Arg::kDouble ? arg.d
                     : arg.kind == Log_Arg::kInt  ? static_cast<double>(arg.i)
                                                  : static_cast<double>(arg.u);
      std::string full = spec + c;
      std::snprintf(buffer, sizeof buffer, full.c_str(), value);
      AppendAscii(&out, buffer);
    } else if (c == 'p' && arg.kind == Log_Arg::kPtr) {
      std::snprintf(buffer, sizeof buffer, "%p", arg.p);
      AppendAscii(&out, buffer);
    } else {
      // The argument does not fit the conversion: show it as it is.
      AppendPadded(&out, ArgText(arg), flags, width, -1);
    }
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// ---- Log_Stream -------------------------------------------------------------------------

Log_Stream::~Log_Stream() {
  // The message leaves here once, complete, by move. Without a sink object or a callable in it,
  // the text is dropped.
  if (sinks_ && sinks_->first) sinks_->first(level_, std::move(text_));
}

Log_Stream& Log_Stream::operator<<(std::string_view text) {
  text_ += to_wstring(text);
  return *this;
}

Log_Stream& Log_Stream::operator<<(double value) {
  char buffer[64];
  // %g keeps six significant digits, so 1234567.0 appears as 1.23457e+06.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  AppendAscii(&text_, buffer);
  return *this;
}

Log_Stream& Log_Stream::operator<<(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", pointer);
  AppendAscii(&text_, buffer);
  return *this;
}

Log_Stream& Log_Stream::operator<<(
    std::basic_ostream<char16_t>& (*manipulator)(std::basic_ostream<char16_t>&)) {
  // There is no real stream to apply a manipulator to, so std::endl is recognised by its address
  // and adds a newline without flushing. Other manipulators have no effect.
  if (manipulator == static_cast<std::basic_ostream<char16_t>& (*)(std::basic_ostream<char16_t>&)>(
                         &std::endl<char16_t, std::char_traits<char16_t>>))
    text_ += u'\n';
  return *this;
}
