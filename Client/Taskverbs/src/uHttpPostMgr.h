#pragma once
// HTTP requests and network-state checks of the pages, and the HTTP client they share with
// the sign-on commands.
#include <string>
#include <utility>
#include <vector>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// ---- the HTTP client -----------------------------------------------------------------------

// "name=value" lines of a form, in order.
using THttpForm = std::vector<std::pair<std::u16string, std::u16string>>;

// One request per call, a fresh connection each, no redirects followed. `timeout_ms` bounds
// the connection and every read. The body of a 2xx answer comes back as text (a UTF-8
// byte-order mark dropped; UTF-8 when the answer says so or is valid UTF-8, else the ANSI
// code page). Anything else throws std::exception with the reason.
std::u16string HttpPostForm(const std::u16string& Url, const THttpForm& Form, int timeout_ms);
std::u16string HttpGetText(const std::u16string& Url, int timeout_ms);

// Throws unless Url is https, or http to this computer (127.0.0.0/8, ::1, "localhost"):
// user names and passwords never travel in the clear over a network.
void RequireCredentialSafeUrl(const std::u16string& Url);

// The public web portal whose reachability stands for "the internet is there".
inline constexpr char16_t kPortalUrl[] = u"http://www.baidu.com/";

// ---- commands ------------------------------------------------------------------------------

// "taskverbs_asynlogin": {"url","evt","account","pwd","version","product"}; posts the log-in
// form on a worker thread and raises the event "evt" with the answer as "data".
class TCmdAsynLogin : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdAsynLogin)
 public:
  explicit TCmdAsynLogin(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  const std::u16string& Param() const { return FParam; }

 private:
  std::u16string FParam;
};

// "taskverbs_sychisnetworking": checks a URL on a worker thread; raises "checknetaccess".
class TCmdSychIsNetWorking : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSychIsNetWorking)
 public:
  explicit TCmdSychIsNetWorking(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  const std::u16string& CheckURL() const { return FCheckURL; }

 private:
  std::u16string FCheckURL;
};

// "taskverbs_httppost": {"url": ..., further members become the form}; the answer or empty.
class TCmdHttpPost : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdHttpPost)
 public:
  explicit TCmdHttpPost(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  THttpForm args;  // every member of the argument, in its order
};

// "taskverbs_isnetworking": "true" when the public portal answers.
class TCmdIsNetWorking : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdIsNetWorking)
 public:
  explicit TCmdIsNetWorking(const std::u16string& CmdArgs);
  std::u16string Execute() override;
};

// "taskverbs_checkurlaccess": "true" when the URL's server answers.
class TCmdCheckUrlAccess : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdCheckUrlAccess)
 public:
  explicit TCmdCheckUrlAccess(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_getbookmap": HTTP GET; the answer or empty.
class TCmdGetBookMap : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdGetBookMap)
 public:
  explicit TCmdGetBookMap(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

}  // namespace taskverbs
