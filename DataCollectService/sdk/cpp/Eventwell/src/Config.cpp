/*
 * Reads key=value text into a map and answers lookups from it, with two helpers that trim text and
 * turn it into numbers. The caller sets path before Load. Load adds to whatever items already
 * holds, so Reset has to come first when a new file is to replace the old settings. Values stay
 * text here, and a user that needs a number converts it with AtoiSaturated.
 */
#include "Config.h"

#include <glog/logging.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>

namespace eventwell {

Config& Config::Instance() {
  static Config* config = new Config();  // never destroyed: the uploader may outlive statics
  return *config;
}

void Config::Reset() {
  path.clear();
  items.clear();
}

std::string TrimCSpace(const std::string& text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

int AtoiSaturated(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Leaving the loop early keeps value from overflowing on long input. The bound is INT_MAX + 1
    // so that "-2147483648" still passes unchanged; "99999999999" stops after ten digits and gives
    // INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int Config::Load() {
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    LOG(ERROR) << "cannot open config file.";
    return -1;
  }
  std::string line;
  while (std::getline(in, line)) {
    line = TrimCSpace(line);
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      LOG(ERROR) << "config file syntax error.";
      return -1;
    }
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    size_t hash = value.find('#');
    // "n = 5 # five" gives key "n" and value "5", so a value cannot contain "#".
    if (hash != std::string::npos) value.erase(hash);
    items.emplace(TrimCSpace(key), TrimCSpace(value));  // the first occurrence wins
  }
  return 0;
}

std::string Config::Get(const std::string& key) const {
  auto it = items.find(key);
  if (it == items.end()) {
    LOG(ERROR) << "can not find config item.";
    return std::string();
  }
  return it->second;
}

}  // namespace eventwell
