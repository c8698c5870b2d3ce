#pragma once
// The usage records a record store wrote, as the tests read them back.
#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"

namespace usage_test {

// The records of the record files in `dir`, oldest first: each line holds one JSON object
// after "] ".
inline std::vector<boost::property_tree::ptree> RecordsIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->symlink_status().type() == std::filesystem::file_type::regular)
      files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<boost::property_tree::ptree> records;
  for (const std::string& file : files) {
    std::istringstream lines(vtest::ReadFile(file));
    std::string line;
    while (std::getline(lines, line)) {
      const size_t at = line.find("] {");
      if (at == std::string::npos) continue;
      boost::property_tree::ptree record;
      try {
        std::istringstream json(line.substr(at + 2));
        boost::property_tree::read_json(json, record);
      } catch (const boost::property_tree::ptree_error&) {
        continue;  // a line still being written
      }
      if (record.count("action")) records.push_back(record);
    }
  }
  return records;
}

}  // namespace usage_test
