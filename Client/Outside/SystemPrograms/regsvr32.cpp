// "regsvr32": loads the named library and calls its DllRegisterServer. Exit 0 when that
// answers S_OK, else 1. Switches ("/s", "-s", "/i:cmd") are accepted; nothing is ever shown.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/library.h"

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A switch is one letter after '/' or '-'; "/home/..." is a path here.
    const bool is_switch =
        arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && (arg.size() == 2 || arg[2] == ':');
    if (is_switch) continue;
    if (path.empty()) path = arg;
  }
  if (path.empty()) return 1;
  std::string error;
  auto library = platform::Library::Load(path, "", &error);
  if (!library) {
    std::fprintf(stderr, "regsvr32: %s\n", error.c_str());
    return 1;
  }
  auto do_register = library->Function<int32_t (*)()>("DllRegisterServer");
  if (!do_register) {
    std::fprintf(stderr, "regsvr32: %s has no DllRegisterServer\n", path.c_str());
    return 1;
  }
  return do_register() == 0 ? 0 : 1;
}
