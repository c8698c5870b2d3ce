/*
 * Posts the sign-on form, reads the shared credential file and deletes it, with one command for
 * each. The form post logs a failure and answers empty text, while the reader answers "=" when the
 * front end is not running or has left no file. Reader and remover both take the path from
 * CredentialFilePath, so they agree on which file is meant.
 */
#include "uSSOLogin.h"

#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"
#include "uCommUtil.h"
#include "uDesCipher.h"
#include "uFileMgr.h"
#include "uHttpPostMgr.h"
#include "uLogger.h"
#include "uShellMgr.h"

namespace taskverbs {

namespace {
// Ten seconds, handed to the form post as its time limit.
constexpr int kSignOnTimeoutMs = 10000;
}  // namespace

// ---- TCmdSSOLogin --------------------------------------------------------------------------

TCmdSSOLogin::TCmdSSOLogin(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSSOLogin", CmdArgs), args(CmdArgs) {}

bool TCmdSSOLogin::FindProcess(const std::u16string& processName) {
  return TCmdShellExecute::FindProcess(processName);
}

std::u16string TCmdSSOLogin::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(args, u"|");
  // Exactly six items are needed, so a field that itself holds "|" makes the command answer empty
  // text without posting.
  if (items.size() != 6) return u"";
  try {
    // Stands ahead of the post and inside the try: an address it rejects by throwing is logged,
    // and the name and password are not sent.
    RequireCredentialSafeUrl(items[0]);
    const THttpForm form = {{u"username", items[1]},
                            {u"password", items[2]},
                            {u"lt", items[3]},
                            {u"execution", items[4]},
                            {u"_eventId", items[5]}};
    return HttpPostForm(items[0], form, kSignOnTimeoutMs);
  } catch (const std::exception& e) {
    LoggerError("绑定失败：%s", e.what());
    return u"";
  }
}

// ---- TCmdCCSSOLogin ------------------------------------------------------------------------

TCmdCCSSOLogin::TCmdCCSSOLogin(const std::u16string& CmdArgs)
    : TCmdBase("TCmdCCSSOLogin", CmdArgs), args(CmdArgs) {}

bool TCmdCCSSOLogin::FindProcess(const std::u16string& processName) {
  return TCmdShellExecute::FindProcess(processName);
}

std::u16string TCmdCCSSOLogin::Execute() {
  TDoneGuard done(FIsInCmd);
  // The process test comes before any file access, so a credential file left from an earlier run
  // is not read while the front end is down.
  if (!FindProcess(u"nw.exe")) return u"=";
  platform::CreateDirectories(CredentialFileFolder());
  const std::string path = CredentialFilePath();
  if (!platform::FileExists(path)) return u"=";
  std::u16string text;
  ReadUtf8TextFile(FromUtf8(path), text);
  // Line breaks are dropped wherever they stand, so hex text wrapped over lines joins up again:
  // "4A\r\n7F" becomes "4A7F".
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }),
      text.end());
  // The plain text is in the ANSI code page, as the front end wrote or reads it.
  const std::string plain =
      DecryptFromHex(platform::WideCharToMultiByte(platform::CP_ACP, text), CredentialKey());
  return platform::MultiByteToWideChar(platform::CP_ACP, plain);
}

// ---- TCmdCCSSLogout ------------------------------------------------------------------------

TCmdCCSSLogout::TCmdCCSSLogout(const std::u16string& CmdArgs)
    : TCmdBase("TCmdCCSSLogout", CmdArgs), args(CmdArgs) {}

std::u16string TCmdCCSSLogout::Execute() {
  TDoneGuard done(FIsInCmd);
  unlink(CredentialFilePath().c_str());  // a missing file is fine
  return u"";
}

}  // namespace taskverbs
