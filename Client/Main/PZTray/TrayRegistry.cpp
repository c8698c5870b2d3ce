/*
 * Reads and writes the tray's values under one per-user registry key and turns the platform's
 * error codes into TrayRegResult codes. Construction only settles whether the key can be opened or
 * created; no handle is kept, and each operation names the key by its path again. The operations
 * answer kRegNoKey first when that failed, then check their arguments, and only then reach the
 * registry.
 */
#include "TrayRegistry.h"

#include <cstdio>

#include "platform/registry.h"

namespace gantrel {

namespace {

std::string KeyPath() {
  char path[260];
  std::snprintf(path, sizeof path, "%s\\%s", "SOFTWARE\\vantrel", "Gantrel");
  return path;
}

int Translate(long code) {
  switch (code) {
    case platform::ERROR_SUCCESS:
      return kRegOk;
    case platform::ERROR_FILE_NOT_FOUND:
      return kRegNoValue;
    case platform::ERROR_MORE_DATA:
      return kRegTooLong;
    default:
      return kRegOtherFailure;
  }
}

}  // namespace

const char kTrayRegKeyPath[] = "SOFTWARE\\vantrel\\Gantrel";

TrayRegKey::TrayRegKey() {
  const std::string path = KeyPath();
  open_ = platform::RegOpenKey(platform::RegRoot::kCurrentUser, path) == platform::ERROR_SUCCESS ||
          platform::RegCreateKey(platform::RegRoot::kCurrentUser, path) == platform::ERROR_SUCCESS;
}

int TrayRegKey::WriteString(const char* name, const std::string& value) const {
  if (!open_) return kRegNoKey;
  if (!name) return kRegBadArgument;
  return Translate(platform::RegSetString(platform::RegRoot::kCurrentUser, KeyPath(), name, value));
}

int TrayRegKey::WriteFlag(const char* name, int flag) const {
  if (!open_) return kRegNoKey;
  if (!name) return kRegBadArgument;
  return Translate(
      platform::RegSetDword(platform::RegRoot::kCurrentUser, KeyPath(), name, flag ? 1u : 0u));
}

int TrayRegKey::ReadString(const char* name, size_t capacity, std::string* value) const {
  if (!open_) return kRegNoKey;
  if (!name || !value || capacity == 0) return kRegBadArgument;
  std::string text;
  long code = platform::RegQueryString(platform::RegRoot::kCurrentUser, KeyPath(), name, &text);
  if (code != platform::ERROR_SUCCESS) return Translate(code);
  // One more for the NUL: with a capacity of 36, 35 characters fit and 36 give kRegTooLong, with
  // *value left untouched.
  if (text.size() + 1 > capacity) return kRegTooLong;
  *value = text;
  return kRegOk;
}

int TrayRegKey::ReadDword(const char* name, uint32_t* value) const {
  if (!open_) return kRegNoKey;
  if (!name || !value) return kRegBadArgument;
  return Translate(
      platform::RegQueryDword(platform::RegRoot::kCurrentUser, KeyPath(), name, value));
}

// Built on the first call; if the key could not be opened or created then, operations through it
// answer kRegNoKey for the rest of the process.
const TrayRegKey& TrayKey() {
  static const TrayRegKey key;
  return key;
}

}  // namespace gantrel
