#pragma once
// The module's command table: every command name in registration order, with the class
// that carries it out once that class is built.
#include <cstddef>
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

struct TCmdTableRow {
  const char16_t* Name;
  const char* ClassName;     // the class the name belongs to
  TCmdClassType (*Class)();  // its class reference; nullptr while the class is not built
};

// All rows, in table order.
const TCmdTableRow* CmdTable();
size_t CmdTableSize();

// Adds AName -> AClass to ADict; throws std::runtime_error "cmd: %s already added!" when
// the dictionary already holds AName.
void RegisterCmd(TCmdDictionary& ADict, const std::u16string& AName, TCmdClassType AClass);
// Registers every built row in table order; a duplicate ends it with the exception above.
void RegisterModuleCmd(TCmdDictionary& ACmdDict);

}  // namespace taskverbs
