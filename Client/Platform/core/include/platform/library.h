#pragma once
// Dynamic libraries, loaded by the name the Windows build uses ("Penlore.dll" -> libPenlore.so).
#include <memory>
#include <string>

namespace platform {

class Library {
 public:
  ~Library();  // unloads
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // `name` is mapped through NativeName and, when relative, looked up in `folder`
  // (when given) and otherwise by the dynamic loader's search. nullptr on failure, with the
  // loader's message in `error`.
  static std::unique_ptr<Library> Load(const std::string& name, const std::string& folder = "",
                                       std::string* error = nullptr);

  void* Symbol(const std::string& symbol_name) const;  // GetProcAddress; nullptr if missing
  template <typename Fn>
  Fn Function(const std::string& symbol_name) const {
    return reinterpret_cast<Fn>(Symbol(symbol_name));
  }
  const std::string& path() const { return path_; }

 private:
  Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// Keeps the shared library that holds `address` loaded for the rest of the process, however
// often its loader unloads it. For a library that hands pointers into its own image (objects,
// texts, callbacks) to code that outlives it. False when no loaded object holds `address`.
bool KeepLoaded(const void* address);

}  // namespace platform
