// platform::JsonNestingWithin and the parsers it guards: any text it lets through must parse
// (or fail) without exhausting the stack in RapidJSON, JsonCpp and Boost.PropertyTree.
#include <json/json.h>
#include <platform/json_depth.h>
#include <rapidjson/document.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <sstream>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!platform::JsonNestingWithin(text)) return 0;

  rapidjson::Document document;
  document.Parse(text.data(), text.size());

  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value value;
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);

  try {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
  } catch (const boost::property_tree::ptree_error&) {
  }
  return 0;
}
