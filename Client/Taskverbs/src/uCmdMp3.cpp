/*
 * Splits the command argument into a store path and three numbers, then has a library loaded for
 * this one call write the MP3 piece. The constructor normalises slashes, and Execute does the
 * splitting, loading and extraction. A wrong item count, an unavailable library function or a
 * failed extraction each give an empty result.
 */
#include "uCmdMp3.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "platform/library.h"
#include "platform/text.h"
#include "uCommUtil.h"
#include "uLogger.h"
#include "uMediaLibs.h"

namespace taskverbs {

namespace {

using TExtractMp3 = unsigned char (*)(const char16_t*, const char16_t*, int32_t, int32_t, int32_t);

// Zero is left out, so a NUL character is not skipped as a blank.
bool IsBlank(char16_t c) { return c >= 1 && c <= u' '; }

std::u16string CurrentDir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? platform::Utf8ToUtf16(buffer) : u".";
}

}  // namespace

TStringList SplitDelimitedText(const std::u16string& Text, char16_t Delimiter) {
  TStringList items;
  size_t p = 0;
  const size_t n = Text.size();
  while (p < n && IsBlank(Text[p])) ++p;
  while (p < n) {
    std::u16string item;
    if (Text[p] == u'"') {
      ++p;
      while (p < n) {
        if (Text[p] == u'"') {
          // A doubled quote adds one quote and stays inside the item: "a""b" in the text yields
          // a"b.
          if (p + 1 < n && Text[p + 1] == u'"') {
            item.push_back(u'"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.push_back(Text[p++]);
      }
    } else {
      const size_t start = p;
      while (p < n && Text[p] > u' ' && Text[p] != Delimiter) ++p;
      item = Text.substr(start, p - start);
    }
    items.push_back(item);
    while (p < n && IsBlank(Text[p])) ++p;
    if (p < n && Text[p] == Delimiter) {
      // A delimiter as the last character still opens an empty item, so "a|" gives two items, "a"
      // and "".
      if (p + 1 == n) items.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlank(Text[p]));
    }
  }
  return items;
}

TCmdExtractMp3::TCmdExtractMp3(const std::u16string& CmdArgs)
    : TCmdBase("TCmdExtractMp3", CmdArgs), args(CmdArgs) {
  for (char16_t& c : args)
    if (c == u'/') c = u'\\';
}

std::u16string TCmdExtractMp3::Execute() {
  TDoneGuard done(FIsInCmd);
  const TStringList items = SplitDelimitedText(args, u'|');
  if (items.size() != 4) return u"";
  const std::u16string& source = items[0];
  const int first = StrToInt(items[1]);
  const int second = StrToInt(items[2]);
  const int third = StrToInt(items[3]);
  const std::u16string out_dir = CurrentDir() + u"\\temp\\";

  // By full path from the module's folder: never a library of that name found elsewhere.
  std::string error;
  std::unique_ptr<platform::Library> lib =
      platform::Library::Load("Lorestash.dll", MediaLibraryDir(), &error);
  // The pointer is valid only while lib is alive, so the call below has to happen before lib goes
  // out of scope.
  TExtractMp3 extract = lib ? lib->Function<TExtractMp3>("ExtractMp3") : nullptr;
  if (!extract) {
    LoggerError("Lorestash.dll ExtractMp3 unavailable: %s", error.c_str());
    return u"";
  }
  if (!extract(source.c_str(), out_dir.c_str(), first, second, third)) return u"";
  // The path is built here and not returned by the library: first 12 and second 34 give
  // "12_34.mp3" in the temp folder. The third number does not appear in the name.
  return out_dir + platform::Utf8ToUtf16(std::to_string(first) + "_" + std::to_string(second)) +
         u".mp3";
}

}  // namespace taskverbs
