/*
 * Builds the JSON texts the tray sends to the message center and sends them. The Open and Notify
 * functions go through SendLogic, which wraps action, receiver and data in the common envelope and
 * hands the text to TraySend; there an installed sender takes it, or else the websocket client.
 * SendLogic drops the send result, so their callers do not learn whether a message went out.
 */
#include "TrayWriters.h"

#include <sstream>

#include "TrayLog.h"
#include "TraySeams.h"
#include "platform/json_string.h"
#include "platform/mutex.h"
#include "websocket_client.h"

namespace gantrel {

namespace {

platform::Mutex& SenderMutex() {
  static platform::Mutex mutex;
  return mutex;
}

TraySender& SenderSlot() REQUIRES(SenderMutex()) {
  static TraySender sender;
  return sender;
}

void SendLogic(const char* action, const char* to, const std::string& data_json) {
  TraySend(MakeTrayMessage("logic", action, to, data_json));
}

}  // namespace

// data_json goes in as it is, so it must already be valid JSON: a quoted string, an object or a
// JsonQuote result. With "logic", "exit", "all" and an empty JSON string the text is
// {"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""}.
std::string MakeTrayMessage(const std::string& type, const std::string& action,
                            const std::string& to, const std::string& data_json) {
  std::ostringstream text;
  text << "{\"type\":" << platform::JsonQuote(type) << ",\"action\":" << platform::JsonQuote(action)
       << ",\"from\":\"tray\",\"to\":" << platform::JsonQuote(to)
       << ",\"id\":0,\"data\":" << data_json << "}";
  return text.str();
}

std::string RegisterMessage() { return MakeTrayMessage("conn", "register", "all", "\"\""); }

// Setting an empty sender hands sending back to the websocket client.
void SetTraySender(TraySender sender) {
  platform::MutexLock lock(SenderMutex());
  SenderSlot() = std::move(sender);
}

int TraySend(const std::string& text) {
  TraySender sender;
  {
    platform::MutexLock lock(SenderMutex());
    // Copied under the lock and called after it is released, so a slow sender holds up no other
    // thread and one that sends or replaces the sender itself does not deadlock.
    sender = SenderSlot();
  }
  if (sender) return sender(text);
  return TrayClient().Send(text);
}

void OpenPanel() {
  FILE_LOG(logDEBUG) << "OpenPanel():...";
  SendLogic("main", "main", "\"\"");
}

void OpenMsgCenter() {
  FILE_LOG(logDEBUG) << "OpenMsgCenter():...";
  SendLogic("msgcenter", "main", "\"\"");
}

void OpenMsgFeedback() {
  FILE_LOG(logDEBUG) << "OpenMsgFeedback():...";
  SendLogic("feedback", "main", "\"\"");
}

void NofifyPZCanUpgrade() {
  FILE_LOG(logDEBUG) << "NofifyPZCanUpgrade():...";
  SendLogic("canupgrade", "main", "\"\"");
}

void NotifyExit() {
  FILE_LOG(logDEBUG) << "NotifyExit():...";
  SendLogic("exit", "all", "\"\"");
}

void NotifyHasVersionUpdate() {
  FILE_LOG(logDEBUG) << "NotifyHasVersionUpdate():...";
  SendLogic("updatemsg", "all", "\"\"");
}

void NotifyDisplayChange() {
  FILE_LOG(logDEBUG) << "NotifyDisplayChange():...";
  SendLogic("displaychange", "all", "\"\"");
}

void NotifyHasMsg(int status_code) {
  FILE_LOG(logDEBUG) << "NotifyHasMsg():...";
  SendLogic("msg", "all", "{\"statuscode\":" + std::to_string(status_code) + "}");
}

void NofifyVerInfo() {
  std::string version;
  // Without a readable version no message goes out at all.
  if (!Update().LoadCurrentVersion(&version)) return;
  FILE_LOG(logDEBUG) << "NofifyVerInfo():...";
  SendLogic("setversion", "main", "{\"version\":" + platform::JsonQuote(version) + "}");
}

// The kept text becomes the data value unquoted; an empty one would leave the message without a
// value there and so not valid JSON.
void NotifyUcwOpenEb(const std::string& kept_json) { SendLogic("ucw_open_eb", "eb", kept_json); }

void NotifyUcwSave(const std::string& kept_text) {
  // Quoted here, so the receiver gets the kept text as one JSON string, even when it is JSON
  // itself.
  SendLogic("ucwsave", "main", platform::JsonQuote(kept_text));
}

void NotifyCaptureOk() { SendLogic("capture_ok", "eb", "\"\""); }

}  // namespace gantrel
