#pragma once
// Script values as the add-ons' native code takes them.
#include <node_api.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace node_addon_kit {

// `value` turned into text as script's String() would, in UTF-8 (non-ASCII text arrives
// unchanged); undefined reads "undefined". The text ends at a NUL, as the zero-terminated
// texts of the native calls do. False, with the script's exception pending, for a value that
// cannot become text (a Symbol, an object whose toString throws).
inline bool ScriptText(napi_env env, napi_value value, std::string* text) {
  napi_value string;
  if (napi_coerce_to_string(env, value, &string) != napi_ok) return false;
  size_t length = 0;
  if (napi_get_value_string_utf8(env, string, nullptr, 0, &length) != napi_ok) return false;
  std::vector<char> buffer(length + 1);
  if (napi_get_value_string_utf8(env, string, buffer.data(), buffer.size(), &length) != napi_ok)
    return false;
  text->assign(buffer.data());
  return true;
}

inline napi_value Undefined(napi_env env) {
  napi_value result = nullptr;
  napi_get_undefined(env, &result);
  return result;
}

struct NamedFunction {
  const char* name;
  napi_callback function;
};

// Sets each function on the module's exports as a plain property (writable, enumerable,
// configurable), as script's exports.name = f would. The exports, or nullptr when that failed.
inline napi_value ExportFunctions(napi_env env, napi_value exports,
                                  std::initializer_list<NamedFunction> functions) {
  std::vector<napi_property_descriptor> properties;
  for (const NamedFunction& f : functions)
    properties.push_back(
        {f.name, nullptr, f.function, nullptr, nullptr, nullptr, napi_default_jsproperty, nullptr});
  if (napi_define_properties(env, exports, properties.size(), properties.data()) != napi_ok)
    return nullptr;
  return exports;
}

}  // namespace node_addon_kit
