// The registry file reader: whatever the file holds (cut mid-write, damaged lines), lookups
// answer and a write keeps the readable rest.
#include <platform/registry.h>

#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"

// The order of the Next() calls fixes the input's layout: subkey, value name, then the registry
// file's bytes. Reordering them changes what existing inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initializer runs once per process, so the variable is set before the first registry
  // call and later runs keep the same path.
  static const std::string file = [] {
    std::string path = vantrel_fuzz::TempFolder() + "/registry";
    ::setenv("VANTREL_REGISTRY", path.c_str(), 1);
    return path;
  }();
  vantrel_fuzz::Parts parts(data, size);
  // Longer parts are cut, not rejected: a 200-byte subkey keeps its first 128 bytes, and an empty
  // part stays empty.
  std::string subkey(parts.Next().substr(0, 128));
  std::string name(parts.Next().substr(0, 64));
  vantrel_fuzz::WriteTempFile("registry", parts.Next());

  using platform::RegRoot;
  std::vector<std::string> names;
  std::string text;
  uint32_t number = 0, type = 0;
  // Results are ignored, since a lookup may fail on damaged input.
  for (RegRoot root : {RegRoot::kCurrentUser, RegRoot::kLocalMachine}) {
    platform::RegOpenKey(root, subkey);
    platform::RegEnumSubkeys(root, subkey, &names);
    platform::RegEnumValueNames(root, subkey, &names);
    platform::RegQueryValueType(root, subkey, name, &type);
    platform::RegQueryString(root, subkey, name, &text);
    platform::RegQueryDword(root, subkey, name, &number);
  }
  // Writing comes after the lookups, so they read the input's own bytes.
  platform::RegSetString(RegRoot::kCurrentUser, subkey, name, "v");
  platform::RegDeleteKey(RegRoot::kCurrentUser, subkey);
  return 0;
}
