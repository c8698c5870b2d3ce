#pragma once
// The settings of "eventwell.cfg": key=value lines, "#" comments, first key wins.
#include <map>
#include <string>

namespace eventwell {

class Config {
 public:
  // The one object of the process, created empty on first use.
  static Config& Instance();

  // Reads the file named by `path`: 0 when all of it was read, -1 when it cannot be
  // opened or a line is not key=value (entries of earlier lines stay).
  int Load();

  // The value of `key`; "" (and a logged error) when absent.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return items.count(key) != 0; }

  // Replaces a value; initialisation stores the resolved paths back this way.
  void Set(const std::string& key, const std::string& value) { items[key] = value; }

  // Forgets the path and every entry, for a new initialisation.
  void Reset();

  std::string path;
  std::map<std::string, std::string> items;
};

// The C library's atoi rule without its overflow: leading blanks, a sign, digits up to
// the first non-digit; no digits give 0; out-of-range values saturate.
int AtoiSaturated(const std::string& text);

// Trims the C locale's white space from both ends.
std::string TrimCSpace(const std::string& text);

}  // namespace eventwell
