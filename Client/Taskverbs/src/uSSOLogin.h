#pragma once
// Sign-on: the sign-on form, and the credential file "security.cr" that the front end and
// the module share while the front end runs.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_ssologin": "url|username|password|lt|execution|_eventId" posted as a form over
// https (or to this computer); the answer or empty.
class TCmdSSOLogin : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSSOLogin)
 public:
  explicit TCmdSSOLogin(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  static bool FindProcess(const std::u16string& processName);

 private:
  std::u16string args;
};

// "taskverbs_ccsslogin": the credential text "name=value" while the front end ("nw.exe")
// runs and the file exists; "=" otherwise.
class TCmdCCSSOLogin : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdCCSSOLogin)
 public:
  explicit TCmdCCSSOLogin(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  static bool FindProcess(const std::u16string& processName);

 private:
  std::u16string args;
};

// "taskverbs_ccsslogout": deletes the credential file.
class TCmdCCSSLogout : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdCCSSLogout)
 public:
  explicit TCmdCCSSLogout(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

}  // namespace taskverbs
