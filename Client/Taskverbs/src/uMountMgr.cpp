/*
 * Runs each mount command through a DokanHelper that lives for one Execute call; the constructors
 * store the path with backslashes, and NativePath converts it just before use.
 */
#include "uMountMgr.h"

#include <algorithm>

#include "DokanLib.h"
#include "uCommUtil.h"

namespace taskverbs {

namespace {
// Takes a copy, so the caller's "a/b.eln" stays unchanged while "a\b.eln" is returned.
std::u16string TurnSlashes(std::u16string s) {
  std::replace(s.begin(), s.end(), u'/', u'\\');
  return s;
}
}  // namespace

TCmdMount::TCmdMount(const std::u16string& CmdArgs)
    : TCmdBase("TCmdMount", CmdArgs), fileName(TurnSlashes(CmdArgs)) {}

std::u16string TCmdMount::Execute() {
  TDoneGuard done(FIsInCmd);
  DokanHelper helper(NativePath(fileName));
  return FromUtf8(helper.Mount());
}

TCmdUnMount::TCmdUnMount(const std::u16string& CmdArgs)
    : TCmdBase("TCmdUnMount", CmdArgs), fileName(TurnSlashes(CmdArgs)) {}

std::u16string TCmdUnMount::Execute() {
  TDoneGuard done(FIsInCmd);
  DokanHelper helper(NativePath(fileName));
  return helper.UnMount() ? u"true" : u"false";
}

}  // namespace taskverbs
