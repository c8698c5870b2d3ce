#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>

#include "platform/paths.h"

namespace platform {
namespace {

// dlerror() is per thread but its text is only valid until the next dl call.
std::string LastLoaderError() {
  const char* text = dlerror();
  return text ? std::string(text) : std::string("unknown loader error");
}

std::string LoadedPath(void* handle, const std::string& fallback) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
    return map->l_name;
  return fallback;
}

}  // namespace

Library::~Library() {
  if (handle_) dlclose(handle_);
}

// The search follows LoadLibrary's order where it matters to the suite: a relative name is
// taken from `folder` when given, else from the program's folder, and only then left to the
// dynamic loader (RUNPATH, LD_LIBRARY_PATH, system folders).
std::unique_ptr<Library> Library::Load(const std::string& name, const std::string& folder,
                                       std::string* error) {
  if (error) error->clear();
  if (name.empty()) {
    if (error) *error = "no library name";
    return nullptr;
  }
  std::string native = NativeName(name);
  std::string target;
  if (native[0] == '/') {
    target = native;
  } else if (!folder.empty() && FileExists(JoinPath(NativeName(folder), native))) {
    target = JoinPath(NativeName(folder), native);
  } else if (folder.empty() && FileExists(JoinPath(ExeDir(), native))) {
    target = JoinPath(ExeDir(), native);
  } else if (native.find('/') != std::string::npos && !folder.empty()) {
    target = JoinPath(NativeName(folder), native);  // let dlopen word the failure
  } else {
    target = native;  // the loader's own search (a name with '/' is taken from the cwd)
  }
  dlerror();
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = LastLoaderError();
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle, LoadedPath(handle, target)));
}

void* Library::Symbol(const std::string& symbol_name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, symbol_name.c_str());
}

bool KeepLoaded(const void* address) {
  // The loader knows a library by its file, whichever name it was loaded by; the program's own
  // file (ModulePath's answer for an address no library holds) is no library it finds.
  const std::string file = ModulePath(address);
  // The reference this takes is never given back: with RTLD_NODELETE it could not unload anyway.
  return dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace platform
