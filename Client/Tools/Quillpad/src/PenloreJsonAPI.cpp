/*
 * Loads the handwriting engine library and fills the loader's function pointers by name. loadmod
 * hands the library to a process-wide list, keeps a bare pointer in module_ and then returns the
 * result of the virtual bindfuncs, so module_ must be set before binding.
 */
#include "PenloreJsonAPI.h"

#include <vector>

#include "platform/library.h"

namespace quillpad {
namespace lw {
namespace {

// Every library ever loaded, kept until the process ends.
std::vector<std::unique_ptr<platform::Library>>& Kept() {
  // Allocated and never deleted, so no static destructor unloads a library at exit.
  static auto* kept = new std::vector<std::unique_ptr<platform::Library>>;
  return *kept;
}

}  // namespace

int dll_loader::loadmod(const char* name) {
  if (!name) return -1;
  std::string error;
  std::unique_ptr<platform::Library> library = platform::Library::Load(name, "", &error);
  if (!library) return 126;  // ERROR_MOD_NOT_FOUND
  module_ = library.get();
  Kept().push_back(std::move(library));
  // Set before binding, so loaded() stays true even when bindfuncs answers -1.
  loaded_ = true;
  return bindfuncs();
}

int dll_loader::unloadmod() {
  module_ = nullptr;
  return 0;
}

}  // namespace lw

int PenloreJsonAPI_loader::bindfuncs() {
  if (!module_) return -1;
  auto bind = [this](auto* slot, const char* name) {
    *slot = module_->Function<std::remove_pointer_t<decltype(slot)>>(name);
    return *slot != nullptr;
  };
  // Binding stops at the first missing name; the pointers after it keep their earlier values.
  if (!bind(&KelmHcrModuleCreate, "KelmHcrModuleCreate")) return -1;
  if (!bind(&KelmHcrModuleDestroy, "KelmHcrModuleDestroy")) return -1;
  if (!bind(&KelmHcrModuleStart, "KelmHcrModuleStart")) return -1;
  if (!bind(&KelmHcrModuleAppendStrokes, "KelmHcrModuleAppendStrokes")) return -1;
  if (!bind(&KelmHcrModuleGetResult, "KelmHcrModuleGetResult")) return -1;
  if (!bind(&KelmHcrSetPredictData, "KelmHcrSetPredictData")) return -1;
  if (!bind(&KelmHcrGetPredictResult, "KelmHcrGetPredictResult")) return -1;
  return 0;
}

std::atomic<bool> g_bKelmHcrLoaded{false};

PenloreJsonAPI_loader& PenloreJsonAPI_INST() {
  static PenloreJsonAPI_loader loader;
  return loader;
}

}  // namespace quillpad
