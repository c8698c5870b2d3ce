/*
 * Turns one JSON message from the hub into changes of the tray's state and a list of steps to
 * carry out afterwards. ParseSrvMsg checks the nesting, parses the text, takes the hold on
 * TrayState and picks a handler by "type": "conn" for the list of peers, "logic" for requests. The
 * handlers decide under that hold but put logging, notices, program starts and flag files into
 * SideEffects, which runs once the hold has ended. What cannot be delivered yet, such as a text
 * for an absent peer, stays in the state until a later list or login message picks it up.
 */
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

std::string FlagPath(MessageActions& actions, const char* name) {
  return platform::JoinPath(actions.FlagFolder(), name);
}

// Compares the complete list with the remembered presence and acts on differences only, so a
// repeated list does nothing. With both peers present, a list of just "main" counts as the exit of
// "eb". A message without "data.list" throws before any state has changed.
void HandlePresenceLocked(const pt::ptree& message, TrayState::Fields& state,
                          MessageActions& actions, SideEffects& effects) {
  if (message.get<std::string>("action") != "list") return;
  bool main_listed = false, eb_listed = false;
  for (const auto& entry : message.get_child("data").get_child("list")) {
    const std::string name = entry.second.get_value<std::string>();
    if (name == "main") main_listed = true;
    if (name == "eb") eb_listed = true;
  }
  if (!state.ebPresent && eb_listed) {
    effects.Log(logDEBUG, "KLB startup...");
    state.ebPresent = 1;
    state.ebSessionId = Usage().MakeSessionId();
    // The session is copied because the state may change before the step runs; `actions` is held
    // by reference and must outlive the run of the steps.
    effects.Then([session = state.ebSessionId, &actions] {
      Usage().ReportEnterQuit(kEbModule, "", session, kEbTag, true);
      CreateFlagFile(FlagPath(actions, kEbFlagFile));
    });
  } else if (state.ebPresent && !eb_listed) {
    effects.Log(logDEBUG, "KLB exit...");
    state.ebPresent = 0;
    // The copy has to be taken before the id is cleared below, or the quit would be reported with
    // an empty session.
    effects.Then([session = state.ebSessionId, &actions] {
      DeleteFileQuietly(FlagPath(actions, kEbFlagFile));
      Usage().ReportEnterQuit(kEbModule, "", session, kEbTag, false);
    });
    state.ebSessionId.clear();
  }
  if (!state.mainPresent && main_listed) {
    effects.Log(logDEBUG, "PZ startup...");
    state.mainPresent = 1;
    effects.Then([&actions] {
      CreateFlagFile(FlagPath(actions, kMainFlagFile));
      NofifyVerInfo();
      if (Update().IsUpdateAvailable()) NotifyHasVersionUpdate();
    });
    // Feedback goes first when both are pending; msgCenterPending then stays set, and the next
    // login opens the message center unless a logout clears it.
    if (state.feedbackPending) {
      state.feedbackPending = 0;
      effects.Then(OpenMsgFeedback);
    } else if (state.msgCenterPending) {
      state.msgCenterPending = 0;
      effects.Then(OpenMsgCenter);
    }
  } else if (state.mainPresent && !main_listed) {
    effects.Log(logDEBUG, "PZ exit...");
    state.mainPresent = 0;
    effects.Then([&actions] { DeleteFileQuietly(FlagPath(actions, kMainFlagFile)); });
  }
}

void HandleLoginLocked(const pt::ptree& message, const std::string& from, TrayState::Fields& state,
                       SideEffects& effects) {
  if (from == "main") {
    // Queued before "uid" is read, since a missing "uid" throws and would skip it.
    if (!state.pendingUcwSave.empty()) {
      effects.Then([kept = state.pendingUcwSave] { NotifyUcwSave(kept); });
      state.pendingUcwSave.clear();
    }
    // A login without "data.uid" ends the handling here; the kept text above still goes.
    state.userId = message.get_child("data").get<std::string>("uid");
  }
  if (from == "eb" && !state.pendingUcwOpenEb.empty()) {
    effects.Then([kept = state.pendingUcwOpenEb] { NotifyUcwOpenEb(kept); });
    state.pendingUcwOpenEb.clear();
  }
  if (state.msgCenterPending) {
    state.msgCenterPending = 0;
    effects.Then(OpenMsgCenter);
  }
  // An empty mainSessionId means no entry has been reported yet, so a second login without a
  // logout between them reports nothing more.
  if (state.mainPresent && from == "main" && state.mainSessionId.empty() && !state.userId.empty()) {
    effects.Log(logDEBUG, "PZ login entry...");
    state.mainSessionId = Usage().MakeSessionId();
    effects.Then([user = state.userId, session = state.mainSessionId] {
      Usage().ReportEnterQuit(kMainModule, user, session, kMainTag, true);
    });
  }
  // A login from "eb" does not set userId, so it counts only after one from "main" has supplied
  // it. The id made here is not reported; the logout handling tests it for being empty.
  if (state.ebPresent && from == "eb" && state.ebLoginSessionId.empty() && !state.userId.empty()) {
    effects.Log(logDEBUG, "klb login entry...");
    state.ebLoginSessionId = Usage().MakeSessionId();
  }
}

// userId is shared by both logins and is cleared by whichever ends last. If both are open and
// "main" logs out, userId stays because ebLoginSessionId is set; the logout of "eb" then finds
// mainSessionId empty and clears it.
void HandleLogoutLocked(const std::string& from, TrayState::Fields& state, SideEffects& effects) {
  if (state.mainPresent && from == "main" && !state.mainSessionId.empty()) {
    effects.Log(logDEBUG, "PZ loginout quit...");
    // User and session are copied here because both may be cleared just below, before the step
    // runs.
    effects.Then([user = state.userId, session = state.mainSessionId] {
      Usage().ReportEnterQuit(kMainModule, user, session, kMainTag, false);
    });
    if (state.ebLoginSessionId.empty()) state.userId.clear();
    state.mainSessionId.clear();
  }
  if (state.ebPresent && from == "eb" && !state.ebLoginSessionId.empty()) {
    effects.Log(logDEBUG, "klb logout quit...");
    if (state.mainSessionId.empty()) state.userId.clear();
    state.ebLoginSessionId.clear();
  }
  // These resets do not depend on the sender or on a session having been open.
  state.feedbackPending = 0;
  state.msgCenterPending = 0;
  state.hasUnreadMsg = 0;
  state.unreadCount = 0;
  effects.Then([] {
    NotifyHasMsg(0);
    Window().ResetTrayIcon();
  });
}

// Requests that make the tray act are taken only from the peers it serves, and only while
// the hub lists that peer as registered.
bool FromServedPeerLocked(const std::string& from, const TrayState::Fields& state) {
  return (from == "main" && state.mainPresent) || (from == "eb" && state.ebPresent);
}

// An action not named here is handled whatever its "from" says, so a new request that starts or
// ends something has to be added to this list.
bool IsActingRequest(const std::string& action) {
  return action == "quit" || action == "captureBook" || action == "ucw_open_eb" ||
         action == "ucwsave" || action == "chkupdate";
}

void HandleRequestLocked(const std::string& text, const pt::ptree& message,
                         TrayState::Fields& state, MessageActions& actions, SideEffects& effects) {
  // Both fields are required of every "logic" message; if either is missing, the throw makes
  // ParseSrvMsg return 0.
  const std::string action = message.get<std::string>("action");
  const std::string from = message.get<std::string>("from");
  if (IsActingRequest(action) && !FromServedPeerLocked(from, state)) {
    effects.Log(logWARNING,
                "ParseSrvMsg: request " + action + " from unserved peer " + from + " ignored");
    return;
  }
  if (action == "loginandmsg") {
    // Only remembered here: the message center opens at the next login, or when "main" next
    // appears in the list.
    state.msgCenterPending = 1;
  } else if (action == "login") {
    HandleLoginLocked(message, from, state, effects);
  } else if (action == "quit") {
    effects.Then([&actions] { actions.Quit(); });
  } else if (action == "logout") {
    HandleLogoutLocked(from, state, effects);
  } else if (action == "render_over") {
    effects.Then([] { Window().HideSplash(); });
  } else if (action == "captureBook") {
    effects.Then([&actions] {
      actions.RunPagegrab();
      NotifyCaptureOk();
    });
  } else if (action == "ucw_open_eb") {
    // Together with the check of the sender, this leaves requests from "main" while "eb" is
    // absent. The text is kept for the login of "eb", and a newer request replaces it.
    if (state.ebPresent) return;
    std::ostringstream json;
    // property_tree keeps values as text, so a number comes out quoted: {"page":3} is written with
    // "page": "3". Data that is a non-empty plain string cannot be written as a root and throws
    // before the kept text changes.
    pt::write_json(json, message.get_child("data"), true);
    state.pendingUcwOpenEb = json.str();
    effects.Then([&actions] { actions.StartBookProgram(); });
  } else if (action == "ucwsave") {
    // The mirror case: what gets here is a request from "eb" while "main" is absent, kept until
    // "main" logs in.
    if (state.mainPresent) return;
    // Reads the node's own value, so "data" has to be a string; an object would read as an empty
    // text.
    state.pendingUcwSave = message.get<std::string>("data");
    effects.Then([&actions] { actions.StartFrontEnd(); });
  } else if (action == "chkupdate") {
    // The check refuses to run beside another one; only a check that ran is announced.
    effects.Then([&actions] {
      if (!actions.IsProcessRunning(kVerscoutProgram) && Update().CheckUpdateNow())
        NofifyPZCanUpgrade();
    });
  } else if (action == "monitor") {
    effects.Log(logDEBUG, "monitor send " + text);
    effects.Then([text] { Usage().ForwardMonitorRequest(text); });
  }
}

}  // namespace

// Leaves ebPresent, userId, the session ids and the kept texts as they are.
void TrayState::ResetStartValues() {
  Held held = Hold();
  held->mainPresent = 0;
  held->feedbackPending = 0;
  held->msgCenterPending = 0;
  held->hasUnreadMsg = 0;
  held->unreadCount = 0;
}

TrayState& TheTrayState() {
  static TrayState state;
  return state;
}

// Queued rather than written at once, so that the line keeps its place among the other steps and
// is written outside the hold.
void SideEffects::Log(int level, std::string text) {
  steps_.push_back(
      [level, text = std::move(text)] { FILE_LOG(static_cast<TLogLevel>(level)) << text; });
}

void SideEffects::Run() {
  // The steps are moved out first, so a step that queues another does not disturb this loop; the
  // new one waits for the next Run.
  std::vector<std::function<void()>> steps = std::move(steps_);
  steps_.clear();
  for (const auto& step : steps) step();
}

std::string MessageActions::FlagFolder() { return TrayFolder(); }
// The gantrel:: prefix is needed: the member hides the free function of the same name, and an
// unqualified call would recurse.
bool MessageActions::RunPagegrab() { return gantrel::RunPagegrab(); }
bool MessageActions::StartFrontEnd() { return gantrel::StartFrontEnd(); }
bool MessageActions::StartBookProgram() { return gantrel::StartBookProgram(); }
bool MessageActions::IsProcessRunning(const std::string& name) {
  return gantrel::IsProcessRunning(name);
}

void MessageActions::Quit() { RequestExit(); }

int ParseSrvMsg(const std::string& text, TrayState* state) {
  // Static, so the reference captured by the queued steps stays valid.
  static MessageActions actions;
  return ParseSrvMsg(text, state, actions);
}

// Returns 0 for a null state, too deep nesting or a property_tree error, and 1 otherwise, even
// when the type is unknown or the request was ignored.
int ParseSrvMsg(const std::string& text, TrayState* state, MessageActions& actions) {
  if (!state) return 0;
  if (!platform::JsonNestingWithin(text, kMaxNesting)) {
    FILE_LOG(logERROR) << "ParseSrvMsg: nesting deeper than " << kMaxNesting << " levels";
    return 0;
  }
  // Declared outside the try block so that steps queued before a throw survive it.
  SideEffects effects;
  int result = 1;
  try {
    pt::ptree message;
    std::istringstream input(text);
    pt::read_json(input, message);
    // Taken after parsing, so malformed text never touches the state. It ends with the try block,
    // also on a throw, and therefore before the steps run.
    TrayState::Held held = state->Hold();
    const std::string type = message.get<std::string>("type");
    if (type == "conn") {
      HandlePresenceLocked(message, *held, actions, effects);
    } else if (type == "logic") {
      HandleRequestLocked(text, message, *held, actions, effects);
    }
  } catch (const pt::ptree_error& e) {
    // What the handling decided before the fault still happens, then the fault is logged.
    effects.Log(logERROR, std::string("ParseSrvMsg: ") + e.what());
    result = 0;
  }
  effects.Run();
  return result;
}

}  // namespace gantrel
