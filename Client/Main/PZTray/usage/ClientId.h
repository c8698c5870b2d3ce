#pragma once
// The client id that names this PC in every usage record: the MD5 of the processor id, the
// disk serial number and the tray folder (ANSI), kept in the tray registry key as "clientID"
// so that later starts reuse it.
#include <string>

#include "MachineInfo.h"

namespace gantrel::usage {

extern const char kTrayRegistryKey[];  // "SOFTWARE\\vantrel\\Gantrel" under HKEY_CURRENT_USER
extern const char kClientIdValue[];    // "clientID"
// What the stored id may hold, its NUL included; a longer value counts as unreadable.
constexpr size_t kClientIdCapacity = 260;

// 32 lower-case hexadecimal digits of the MD5 digest (RFC 1321) of `bytes`.
std::string Md5HexDigest(const std::string& bytes);

// The id derived from the machine: processor id + disk serial + ANSI tray folder. A source
// that fails contributes nothing.
std::string ComputeClientId(const MachineSources& sources);

// How the id of this start was found.
enum class ClientIdOrigin {
  kStored,         // read from "clientID"
  kComputedSaved,  // derived and written as "clientID"
  kComputedOnly,   // derived; the registry could not keep it
};

// The stored id when one can be read (and is not empty), else a derived one, which is then
// written back. `origin` (optional) tells which.
std::string LoadOrCreateClientId(const MachineSources& sources, ClientIdOrigin* origin = nullptr);

}  // namespace gantrel::usage
