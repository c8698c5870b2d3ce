#include "uMonitorPlat.h"

#include <stdexcept>
#include <string>

#include "eventwell/eventwell.h"
#include "platform/text.h"
#include "uCommUtil.h"

namespace taskverbs {

std::u16string TCmdMonitorStart::Execute() {
  TDoneGuard done(FIsInCmd);
  // The library takes its configuration path in the ANSI code page.
  eventwell_initialize(platform::Utf8ToAnsi(NativePath(FParam)).c_str());
  return u"";
}

std::u16string TCMdMonitorSend::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitByChar(FParam, u'|');
  if (items.size() < 5)
    throw std::out_of_range("List index out of bounds (" + std::to_string(items.size()) + ")");
  // Records are UTF-8 JSON, as the tray writes its own; the texts go in as UTF-8.
  const std::string action = ToUtf8(items[0]), module = ToUtf8(items[1]),
                    session = ToUtf8(items[2]), user = ToUtf8(items[3]), product = ToUtf8(items[4]);
  eventwell_writelog(action.c_str(), module.c_str(), session.c_str(), user.c_str(),
                     product.c_str());
  return u"";
}

std::u16string TCMdMonitorStop::Execute() {
  TDoneGuard done(FIsInCmd);
  eventwell_destroy();
  return u"";
}

}  // namespace taskverbs
