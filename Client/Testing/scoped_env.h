#pragma once
// Environment variables of this process set (or removed) for a scope: each goes back to
// what it was when the object goes, the last change undone first.
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

// Puts `env` into this process's environment for good (the programs it starts inherit it; a
// child between fork and exec uses it too); an empty value removes the variable.
inline void SetEnvironment(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) {
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
}

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
  // As SetAll.
  explicit ScopedEnv(const std::map<std::string, std::string>& env) { SetAll(env); }
  ~ScopedEnv() { Restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // No value removes the variable.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Put(name, value);
  }
  void Unset(const std::string& name) { Set(name, std::nullopt); }
  // An empty value removes the variable, as SetEnvironment takes it.
  void SetAll(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env)
      Set(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
  }
  void Restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Put(it->first, it->second);
    saved_.clear();
  }

 private:
  static void Put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vtest
