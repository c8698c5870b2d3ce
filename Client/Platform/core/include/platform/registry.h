#pragma once
// The registry: HKEY_CURRENT_USER (read-write) and the read-only HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT branches, kept in one text file ($XDG_CONFIG_HOME/vantrel/registry, or
// VANTREL_REGISTRY). Key and value names compare case-insensitively. Each write is a locked
// read-modify-write with an atomic rename, so two processes may write at once. A write that
// cannot reach the file gives ERROR_ACCESS_DENIED; unreadable lines of the file are skipped.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot { kCurrentUser, kLocalMachine, kClassesRoot };

// Windows result codes.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_ALREADY_EXISTS = 183;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_DWORD = 4;

// "SOFTWARE\\Vantrel\\Gantrel": "\" separates, "/" is part of a name as on Windows.
long RegCreateKey(RegRoot root, const std::string& subkey);  // creates missing parents
long RegOpenKey(RegRoot root, const std::string& subkey);    // ERROR_FILE_NOT_FOUND if missing
long RegDeleteKey(RegRoot root, const std::string& subkey);  // with its values and subkeys

// Type of a value (REG_SZ, REG_DWORD); ERROR_FILE_NOT_FOUND when key or value is missing.
long RegQueryValueType(RegRoot root, const std::string& subkey, const std::string& name,
                       uint32_t* type);
// A REG_SZ value (UTF-8). Asking for a value of the other type gives ERROR_UNSUPPORTED_TYPE,
// as RegGetValue with a type filter does.
constexpr long ERROR_UNSUPPORTED_TYPE = 1630;
long RegQueryString(RegRoot root, const std::string& subkey, const std::string& name,
                    std::string* value);
long RegQueryDword(RegRoot root, const std::string& subkey, const std::string& name,
                   uint32_t* value);
// Set creates the key when missing (as RegCreateKeyEx + RegSetValueEx). HKLM/HKCR:
// ERROR_ACCESS_DENIED.
long RegSetString(RegRoot root, const std::string& subkey, const std::string& name,
                  const std::string& value);
long RegSetDword(RegRoot root, const std::string& subkey, const std::string& name, uint32_t value);
long RegDeleteValue(RegRoot root, const std::string& subkey, const std::string& name);

long RegEnumValueNames(RegRoot root, const std::string& subkey, std::vector<std::string>* names);
long RegEnumSubkeys(RegRoot root, const std::string& subkey, std::vector<std::string>* names);

// Tests and installers fill the read-only branches through this.
long RegSeedReadOnly(RegRoot root, const std::string& subkey, const std::string& name,
                     const std::string& value);
long RegSeedReadOnlyDword(RegRoot root, const std::string& subkey, const std::string& name,
                          uint32_t value);

}  // namespace platform
