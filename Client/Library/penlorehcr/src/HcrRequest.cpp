/*
 * Turns the JSON text of a recognition request into engine settings and ink points. The text is
 * parsed first, then the settings are read, then the points; the first member of a wrong kind ends
 * it with no result.
 */
#include "HcrRequest.h"

#include <json/json.h>

#include <memory>

#include "platform/json_depth.h"

namespace penlorehcr {
namespace {

// A missing or null member counts as success and leaves *out at its default.
bool ReadInt(const Json::Value& root, const char* key, int* out) {
  const Json::Value& value = root[key];
  if (value.isNull()) return true;
  if (!value.isInt()) return false;
  *out = value.asInt();
  return true;
}

}  // namespace

std::optional<HcrRequest> ParseHcrRequest(const std::string& json) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // isObject() has to hold before any lookup by name, which JsonCpp refuses on other kinds of
  // value.
  if (!platform::JsonNestingWithin(json) ||
      !reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject())
    return std::nullopt;

  HcrRequest request;
  if (!ReadInt(root, "manner", &request.manner) || !ReadInt(root, "mode", &request.mode))
    return std::nullopt;
  const Json::Value& lan = root["lan"];
  if (!lan.isNull()) {
    // Read unsigned because 0x80000100 is beyond the int range and ReadInt would reject it.
    if (!lan.isUInt()) return std::nullopt;
    request.lan = lan.asUInt();
  }

  const Json::Value& data = root["data"];
  if (data.isNull()) return request;
  if (!data.isArray()) return std::nullopt;
  request.points.reserve(data.size());
  for (const Json::Value& pair : data) {
    // Elements after the second are ignored.
    if (!pair.isArray() || pair.size() < 2 || !pair[0].isInt() || !pair[1].isInt())
      return std::nullopt;
    // The engine's coordinates are 16-bit: larger values wrap as they always have.
    request.points.push_back(
        {static_cast<int16_t>(pair[0].asInt()), static_cast<int16_t>(pair[1].asInt())});
  }
  return request;
}

}  // namespace penlorehcr
