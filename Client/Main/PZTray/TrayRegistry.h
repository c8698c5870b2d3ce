#pragma once
// The tray registry key SOFTWARE\vantrel\Gantrel under HKEY_CURRENT_USER and its value
// operations, which answer with one code.
#include <cstddef>
#include <cstdint>
#include <string>

namespace gantrel {

enum TrayRegResult {
  kRegOk = 0,
  kRegNoValue = 1,
  kRegNoKey = 2,
  kRegTooLong = 3,
  kRegBadArgument = 4,
  kRegOtherFailure = 999,
};

extern const char kTrayRegKeyPath[];  // "SOFTWARE\\vantrel\\Gantrel"

class TrayRegKey {
 public:
  // Opens the key, creating it when missing; stays empty when both fail.
  TrayRegKey();
  bool empty() const { return !open_; }

  int WriteString(const char* name, const std::string& value) const;
  // Stores 1 for any non-zero flag, else 0, as a REG_DWORD.
  int WriteFlag(const char* name, int flag) const;
  // `capacity` counts the terminating NUL, as a caller's buffer would.
  int ReadString(const char* name, size_t capacity, std::string* value) const;
  int ReadDword(const char* name, uint32_t* value) const;

 private:
  bool open_ = false;
};

// The one key of the process.
const TrayRegKey& TrayKey();

}  // namespace gantrel
