#pragma once
// The tray's messages to its peers: one compact JSON text each, members in the order
// "type", "action", "from", "to", "id", "data".
#include <functional>
#include <string>

namespace gantrel {

// The text of a message from "tray"; `data_json` is placed as it stands.
std::string MakeTrayMessage(const std::string& type, const std::string& action,
                            const std::string& to, const std::string& data_json);

std::string RegisterMessage();  // the conn "register" sent when a connection opens

// Where the writers send (default: the tray's connection). Tests put a recorder here.
using TraySender = std::function<int(const std::string& text)>;
void SetTraySender(TraySender sender);
int TraySend(const std::string& text);

void OpenPanel();
void OpenMsgCenter();
void OpenMsgFeedback();
void NofifyPZCanUpgrade();
void NotifyExit();
void NotifyHasVersionUpdate();
void NotifyDisplayChange();
void NotifyHasMsg(int status_code);
void NofifyVerInfo();  // only when the installed version can be read
void NotifyUcwOpenEb(const std::string& kept_json);
void NotifyUcwSave(const std::string& kept_text);
void NotifyCaptureOk();

}  // namespace gantrel
