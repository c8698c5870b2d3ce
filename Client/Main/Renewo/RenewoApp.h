#pragma once
// The update client's run, from the program's entry: the log, the window shown modal, the
// orderly end. Always 0.
namespace renewo {

// "log/renewo.log" in the module folder, levels critical to information, and the stream
// logging's two sinks.
void OpenRenewoLog();
void CloseRenewoLog();

int RunRenewo();

}  // namespace renewo
