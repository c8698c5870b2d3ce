// The tray's handler of what arrives over its hub connection (ParseSrvMsg), fed hostile texts.
// Every outward effect goes to a recorder: no program starts, no update check runs; texts the
// handler sends back find no connection. The input's first byte picks which peers the hub
// lists as present, so requests from served peers are reached; the rest up to a NUL is the
// message.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "TraySeams.h"
#include "TrayState.h"

namespace {

class NoUpdate : public gantrel::TrayUpdate {
 public:
  bool IsUpdateAvailable() override { return false; }
  bool CheckUpdateNow() override { return false; }
};

class RecordedActions : public gantrel::MessageActions {
 public:
  std::string FlagFolder() override { return vantrel_fuzz::TempFolder(); }
  bool RunPagegrab() override { return ++runs, true; }
  bool StartFrontEnd() override { return ++runs, true; }
  bool StartBookProgram() override { return ++runs, true; }
  bool IsProcessRunning(const std::string&) override { return false; }
  void Quit() override { ++runs; }
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gantrel::SetTrayUpdate(std::make_unique<NoUpdate>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  gantrel::TrayState state;
  {
    auto fields = state.Hold();
    fields->mainPresent = data[0] & 1;
    fields->ebPresent = (data[0] >> 1) & 1;
  }
  RecordedActions actions;
  vantrel_fuzz::Parts parts(data + 1, size - 1);
  gantrel::ParseSrvMsg(std::string(parts.Next()), &state, actions);
  return 0;
}
