/*
 * Loads the median strokes of characters from one JSON file per character, and GB 2312 positions
 * from a bzip2 Unihan table. ReadStrokeData turns file names into code points; ReadCharStrokes
 * turns a code point back into a path, reads the file and hands its text to ParseCharStrokes.
 * ReadGbLevels builds on ReadGbPositions, which gets its text from ReadBz2. Files that are
 * missing, malformed or too large end in a DataError, while directory entries and table rows that
 * do not match are skipped.
 */
#include "penlore/tools/StrokeData.h"

#include <bzlib.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/text.h"

namespace penlore::tools {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCharFile = size_t{1} << 20;  // the largest file of the package is ~40 KB
constexpr size_t kMaxText = size_t{64} << 20;     // the largest Unihan file is far below this
constexpr size_t kMaxStrokes = 64;
constexpr size_t kMaxPoints = 256;

// The code point of a one-character UTF-8 name; 0 for anything else.
uint32_t SingleCodePoint(const std::string& s) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  if (s.empty()) return 0;
  uint8_t c = b(0);
  // The lead byte's high bits give the number of continuation bytes; 9 marks a byte that cannot
  // lead, which the next test refuses. For E4 B8 80, 0xE4 >> 4 is 14, so two bytes follow; the
  // mask 0x0F leaves 4, and adding six bits twice gives 0x138, then 0x4E00.
  size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
  if (extra > 3 || s.size() != extra + 1) return 0;
  uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3F);
  }
  return v;
}

}  // namespace

std::string ReadRegularFile(const std::string& path, size_t max) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw DataError("cannot open " + path);
  // Tested before fopen, because opening a FIFO for reading can block until a writer appears.
  if (!S_ISREG(st.st_mode)) throw DataError("not a regular file: " + path);
  if (static_cast<uint64_t>(st.st_size) > max) throw DataError("unexpectedly large: " + path);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw DataError("cannot open " + path);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = std::fread(text.data(), 1, text.size(), f.get());
  // If fread delivers less than stat announced, the text is cut to what arrived, so no padding
  // zeros reach a parser.
  text.resize(got);
  return text;
}

std::string ReadBz2(const std::string& path) {
  ReadRegularFile(path, kMaxText);  // refuses what is not a regular file of sane size
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw DataError("cannot open " + path);
  int error = BZ_OK;
  // The BZFILE only borrows f: BZ2_bzReadClose frees the decompressor, and the unique_ptr closes
  // the file afterwards.
  BZFILE* bz = BZ2_bzReadOpen(&error, f.get(), 0, 0, nullptr, 0);
  if (error != BZ_OK) throw DataError("not a bzip2 file: " + path);
  std::string text;
  char buffer[1 << 16];
  while (error == BZ_OK) {
    int n = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
    // Bounds the decompressed size, which the check on the compressed file cannot do. The test
    // comes before the append, so text can pass kMaxText by at most one buffer.
    if ((error != BZ_OK && error != BZ_STREAM_END) || text.size() > kMaxText) {
      BZ2_bzReadClose(&error, bz);
      throw DataError("damaged or oversized bzip2 data: " + path);
    }
    // The read that reports BZ_STREAM_END can still deliver bytes, so they are appended before the
    // loop condition ends the loop.
    text.append(buffer, static_cast<size_t>(n));
  }
  BZ2_bzReadClose(&error, bz);
  return text;
}

// The parameter what only names the source in error messages. One bad stroke or point rejects the
// whole character; nothing is repaired or dropped.
CharStrokes ParseCharStrokes(const std::string& text, uint32_t code, const std::string& what) {
  rapidjson::Document doc;
  // The iterative parser keeps deep nesting off the stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) throw DataError("not a JSON object: " + what);
  auto medians = doc.FindMember("medians");
  if (medians == doc.MemberEnd() || !medians->value.IsArray())
    throw DataError("no \"medians\" in " + what);
  CharStrokes c;
  c.code = code;
  for (const auto& stroke : medians->value.GetArray()) {
    // The stroke count is tested before the push, so a 64th stroke is accepted and a 65th throws.
    if (!stroke.IsArray() || stroke.Size() == 0 || stroke.Size() > kMaxPoints ||
        c.strokes.size() >= kMaxStrokes)
      throw DataError("malformed stroke in " + what);
    Polyline line;
    for (const auto& p : stroke.GetArray()) {
      if (!p.IsArray() || p.Size() != 2 || !p[0].IsNumber() || !p[1].IsNumber())
        throw DataError("malformed point in " + what);
      double x = p[0].GetDouble(), y = p[1].GetDouble();
      // Both bounds are exclusive. Written as a negated conjunction, the test would also refuse a
      // NaN, for which every comparison is false.
      if (!(x > -2048 && x < 4096 && y > -2048 && y < 4096))
        throw DataError("point out of range in " + what);
      line.push_back({x, y});
    }
    c.strokes.push_back(std::move(line));
  }
  if (c.strokes.empty()) throw DataError("no strokes in " + what);
  return c;
}

CharStrokes ReadCharStrokes(const std::string& folder, uint32_t code) {
  std::string path = folder + "/" + platform::CodePointToUtf8(code) + ".json";
  return ParseCharStrokes(ReadRegularFile(path, kMaxCharFile), code, path);
}

std::vector<CharStrokes> ReadStrokeData(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw DataError("no stroke data folder " + folder);
  std::vector<uint32_t> codes;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".json") continue;
    // Yields 0 for stems that are not exactly one UTF-8 character, and the range test below then
    // drops them.
    uint32_t c = SingleCodePoint(p.stem().string());
    if (c >= 0x2E80 && c <= 0xFFFF) codes.push_back(c);  // CJK characters and radicals
  }
  // When the folder cannot be opened, the iterator equals the end iterator and the loop does not
  // run, so the error shows up here.
  if (ec) throw DataError("cannot list " + folder);
  // Directory order is unspecified; sorting makes the result ascend by code point on every run.
  std::sort(codes.begin(), codes.end());
  std::vector<CharStrokes> out;
  out.reserve(codes.size());
  for (uint32_t c : codes) out.push_back(ReadCharStrokes(folder, c));
  if (out.empty()) throw DataError("no character files in " + folder);
  return out;
}

std::map<uint32_t, int> ReadGbPositions(const std::string& unihanFolder) {
  std::string text = ReadBz2(unihanFolder + "/Unihan_OtherMappings.txt.bz2");
  std::map<uint32_t, int> positions;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    // "U+4E00<TAB>kGB0<TAB>5027": row 50, column 27.
    if (row.compare(0, 2, "U+") != 0) continue;
    // Without a first tab, t1 + 1 wraps to 0 and the second search fails as well, so t2 alone
    // tells whether both tabs exist.
    size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
    if (t2 == std::string::npos || row.compare(t1 + 1, t2 - t1 - 1, "kGB0") != 0) continue;
    uint32_t code = static_cast<uint32_t>(std::strtoul(row.c_str() + 2, nullptr, 16));
    int position = std::atoi(row.substr(t2 + 1, 4).c_str());
    // Keeps rows 16 to 87, where GB 2312 has its hanzi. Text that is not a number becomes 0 and
    // falls out here; a repeated code point keeps its last position.
    if (code <= 0xFFFF && position >= 1600 && position < 8800) positions[code] = position;
  }
  if (positions.empty()) throw DataError("no kGB0 mappings in " + unihanFolder);
  return positions;
}

// Level 1 is rows 16 to 55 and level 2 the rows from 56 on: position 5027 gives 1, 5601 gives 2.
std::map<uint32_t, int> ReadGbLevels(const std::string& unihanFolder) {
  std::map<uint32_t, int> levels;
  for (const auto& [code, position] : ReadGbPositions(unihanFolder))
    levels[code] = position < 5600 ? 1 : 2;
  return levels;
}

}  // namespace penlore::tools
