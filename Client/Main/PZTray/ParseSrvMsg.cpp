#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "ProcessLaunch.h"
#include "TrayApp.h"
#include "TrayConnection.h"
#include "TrayEnv.h"
#include "TrayLog.h"
#include "TraySeams.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayWriters.h"
#include "platform/json_depth.h"
#include "platform/paths.h"
#include "platform/window.h"

namespace gantrel {

namespace pt = boost::property_tree;

namespace {

const char kEbModule[] = "0162";
// The JSON reader descends once per nesting level on the connection thread's stack; no
// message of the hub nests anywhere near this deep.
const int kMaxNesting = 64;

const char kEbTag[] = "pz_kelmbook";
const char kMainModule[] = "05112";
const char kMainTag[] = "pz";

void HandlePresence(const pt::ptree& message, TrayState& state, MessageActions& actions) {
  if (message.get<std::string>("action") != "list") return;
  bool main_listed = false, eb_listed = false;
  for (const auto& entry : message.get_child("data").get_child("list")) {
    const std::string name = entry.second.get_value<std::string>();
    if (name == "main") main_listed = true;
    if (name == "eb") eb_listed = true;
  }
  const std::string folder = actions.FlagFolder();
  if (!state.ebPresent && eb_listed) {
    FILE_LOG(logDEBUG) << "KLB startup...";
    state.ebPresent = 1;
    state.ebSessionId = Usage().MakeSessionId();
    Usage().ReportEnterQuit(kEbModule, "", state.ebSessionId, kEbTag, true);
    CreateFlagFile(platform::JoinPath(folder, kEbFlagFile));
  } else if (state.ebPresent && !eb_listed) {
    FILE_LOG(logDEBUG) << "KLB exit...";
    state.ebPresent = 0;
    DeleteFileQuietly(platform::JoinPath(folder, kEbFlagFile));
    Usage().ReportEnterQuit(kEbModule, "", state.ebSessionId, kEbTag, false);
    state.ebSessionId.clear();
  }
  if (!state.mainPresent && main_listed) {
    FILE_LOG(logDEBUG) << "PZ startup...";
    state.mainPresent = 1;
    CreateFlagFile(platform::JoinPath(folder, kMainFlagFile));
    NofifyVerInfo();
    if (Update().IsUpdateAvailable()) NotifyHasVersionUpdate();
    if (state.feedbackPending) {
      state.feedbackPending = 0;
      OpenMsgFeedback();
    } else if (state.msgCenterPending) {
      state.msgCenterPending = 0;
      OpenMsgCenter();
    }
  } else if (state.mainPresent && !main_listed) {
    FILE_LOG(logDEBUG) << "PZ exit...";
    state.mainPresent = 0;
    DeleteFileQuietly(platform::JoinPath(folder, kMainFlagFile));
  }
}

void HandleLogin(const pt::ptree& message, const std::string& from, TrayState& state) {
  if (from == "main") {
    if (!state.pendingUcwSave.empty()) {
      NotifyUcwSave(state.pendingUcwSave);
      state.pendingUcwSave.clear();
    }
    state.userId = message.get_child("data").get<std::string>("uid");
  }
  if (from == "eb" && !state.pendingUcwOpenEb.empty()) {
    NotifyUcwOpenEb(state.pendingUcwOpenEb);
    state.pendingUcwOpenEb.clear();
  }
  if (state.msgCenterPending) {
    state.msgCenterPending = 0;
    OpenMsgCenter();
  }
  if (state.mainPresent && from == "main" && state.mainSessionId.empty() && !state.userId.empty()) {
    FILE_LOG(logDEBUG) << "PZ login entry...";
    state.mainSessionId = Usage().MakeSessionId();
    Usage().ReportEnterQuit(kMainModule, state.userId, state.mainSessionId, kMainTag, true);
  }
  if (state.ebPresent && from == "eb" && state.ebLoginSessionId.empty() && !state.userId.empty()) {
    FILE_LOG(logDEBUG) << "klb login entry...";
    state.ebLoginSessionId = Usage().MakeSessionId();
  }
}

void HandleLogout(const std::string& from, TrayState& state) {
  if (state.mainPresent && from == "main" && !state.mainSessionId.empty()) {
    FILE_LOG(logDEBUG) << "PZ loginout quit...";
    Usage().ReportEnterQuit(kMainModule, state.userId, state.mainSessionId, kMainTag, false);
    if (state.ebLoginSessionId.empty()) state.userId.clear();
    state.mainSessionId.clear();
  }
  if (state.ebPresent && from == "eb" && !state.ebLoginSessionId.empty()) {
    FILE_LOG(logDEBUG) << "klb logout quit...";
    if (state.mainSessionId.empty()) state.userId.clear();
    state.ebLoginSessionId.clear();
  }
  state.feedbackPending = 0;
  state.msgCenterPending = 0;
  state.hasUnreadMsg = 0;
  state.unreadCount = 0;
  NotifyHasMsg(0);
  Window().ResetTrayIcon();
}

// Requests that make the tray act are taken only from the peers it serves, and only while
// the hub lists that peer as registered.
bool FromServedPeer(const std::string& from, const TrayState& state) {
  return (from == "main" && state.mainPresent) || (from == "eb" && state.ebPresent);
}

bool IsActingRequest(const std::string& action) {
  return action == "quit" || action == "captureBook" || action == "ucw_open_eb" ||
         action == "ucwsave" || action == "chkupdate";
}

void HandleRequest(const std::string& text, const pt::ptree& message, TrayState& state,
                   std::unique_lock<std::recursive_mutex>& lock, MessageActions& actions) {
  const std::string action = message.get<std::string>("action");
  const std::string from = message.get<std::string>("from");
  if (IsActingRequest(action) && !FromServedPeer(from, state)) {
    FILE_LOG(logWARNING) << "ParseSrvMsg: request " << action << " from unserved peer " << from
                         << " ignored";
    return;
  }
  if (action == "loginandmsg") {
    state.msgCenterPending = 1;
  } else if (action == "login") {
    HandleLogin(message, from, state);
  } else if (action == "quit") {
    lock.unlock();
    actions.Quit();
  } else if (action == "logout") {
    HandleLogout(from, state);
  } else if (action == "render_over") {
    Window().HideSplash();
  } else if (action == "captureBook") {
    lock.unlock();
    actions.RunPagegrab();
    NotifyCaptureOk();
  } else if (action == "ucw_open_eb") {
    if (state.ebPresent) return;
    std::ostringstream json;
    pt::write_json(json, message.get_child("data"), true);
    state.pendingUcwOpenEb = json.str();
    lock.unlock();
    actions.StartBookProgram();
  } else if (action == "ucwsave") {
    if (state.mainPresent) return;
    state.pendingUcwSave = message.get<std::string>("data");
    lock.unlock();
    actions.StartFrontEnd();
  } else if (action == "chkupdate") {
    lock.unlock();
    // The check refuses to run beside another one; only a check that ran is announced.
    if (!actions.IsProcessRunning(kVerscoutProgram) && Update().CheckUpdateNow())
      NofifyPZCanUpgrade();
  } else if (action == "monitor") {
    FILE_LOG(logDEBUG) << "monitor send " << text;
    lock.unlock();
    Usage().ForwardMonitorRequest(text);
  }
}

}  // namespace

void TrayState::ResetStartValues() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  mainPresent = 0;
  feedbackPending = 0;
  msgCenterPending = 0;
  hasUnreadMsg = 0;
  unreadCount = 0;
}

TrayState& TheTrayState() {
  static TrayState state;
  return state;
}

std::string MessageActions::FlagFolder() { return TrayFolder(); }
bool MessageActions::RunPagegrab() { return gantrel::RunPagegrab(); }
bool MessageActions::StartFrontEnd() { return gantrel::StartFrontEnd(); }
bool MessageActions::StartBookProgram() { return gantrel::StartBookProgram(); }
bool MessageActions::IsProcessRunning(const std::string& name) {
  return gantrel::IsProcessRunning(name);
}

void MessageActions::Quit() { RequestExit(); }

int ParseSrvMsg(const std::string& text, TrayState* state) {
  static MessageActions actions;
  return ParseSrvMsg(text, state, actions);
}

int ParseSrvMsg(const std::string& text, TrayState* state, MessageActions& actions) {
  if (!state) return 0;
  if (!platform::JsonNestingWithin(text, kMaxNesting)) {
    FILE_LOG(logERROR) << "ParseSrvMsg: nesting deeper than " << kMaxNesting << " levels";
    return 0;
  }
  try {
    pt::ptree message;
    std::istringstream input(text);
    pt::read_json(input, message);
    std::unique_lock<std::recursive_mutex> lock(state->mutex);
    const std::string type = message.get<std::string>("type");
    if (type == "conn") {
      HandlePresence(message, *state, actions);
    } else if (type == "logic") {
      HandleRequest(text, message, *state, lock, actions);
    }
    return 1;
  } catch (const pt::ptree_error& e) {
    FILE_LOG(logERROR) << "ParseSrvMsg: " << e.what();
    return 0;
  }
}

}  // namespace gantrel
