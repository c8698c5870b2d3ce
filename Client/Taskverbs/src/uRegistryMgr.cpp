/*
 * Looks up one registry text value for a page. The argument is split and checked when the command
 * runs, and a failure ends in empty text unless the value has the wrong type.
 */
#include "uRegistryMgr.h"

#include <stdexcept>

#include "platform/registry.h"
#include "uCommUtil.h"

namespace taskverbs {

std::u16string TCmdReadRegistry::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(FRegistryStr, u"|");
  if (items.size() != 2) return u"";
  const std::string key = ToUtf8(ReplaceAllText(items[0], u"/", u"\\"));
  const std::string name = ToUtf8(items[1]);
  // Opening serves only as a test that the key exists; the query below names the root and key
  // again.
  if (platform::RegOpenKey(platform::RegRoot::kClassesRoot, key) != platform::ERROR_SUCCESS)
    return u"";
  std::string value;
  const long rc = platform::RegQueryString(platform::RegRoot::kClassesRoot, key, name, &value);
  if (rc == platform::ERROR_UNSUPPORTED_TYPE)
    throw std::runtime_error("Invalid data type for '" + name + "'");
  // A missing value reads as empty text.
  return rc == platform::ERROR_SUCCESS ? FromUtf8(value) : u"";
}

}  // namespace taskverbs
