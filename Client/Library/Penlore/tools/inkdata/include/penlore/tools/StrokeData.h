#pragma once
// The packaged stroke data the engine's models are trained from: one JSON file per character
// ("<character>.json"), whose "medians" are the strokes' centre lines in a 1024-unit box with
// y pointing up. Also the GB2312 levels of the Unihan database.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace penlore::tools {

// A missing, empty or damaged input.
struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Point2 {
  double x, y;
};
using Polyline = std::vector<Point2>;

struct CharStrokes {
  uint32_t code = 0;
  std::vector<Polyline> strokes;  // in the package's units, y up
};

// The characters of the package folder (single BMP characters only), sorted by code.
std::vector<CharStrokes> ReadStrokeData(const std::string& folder);
// One character's file of the folder.
CharStrokes ReadCharStrokes(const std::string& folder, uint32_t code);
// Parses one file's text; throws DataError naming `what` when it holds no usable strokes.
CharStrokes ParseCharStrokes(const std::string& text, uint32_t code, const std::string& what);

// A regular file's contents, refused past max bytes.
std::string ReadRegularFile(const std::string& path, size_t max);
// A bzip2-compressed text file's contents.
std::string ReadBz2(const std::string& path);

// GB2312 level (1 or 2) of every hanzi the Unihan kGB0 mapping lists: rows 16 to 55 are
// level 1, rows 56 to 87 level 2.
std::map<uint32_t, int> ReadGbLevels(const std::string& unihanFolder);
// The kGB0 position (row * 100 + column) of every hanzi of GB2312 (rows 16 to 87).
std::map<uint32_t, int> ReadGbPositions(const std::string& unihanFolder);

}  // namespace penlore::tools
