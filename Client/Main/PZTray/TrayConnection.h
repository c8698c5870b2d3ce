#pragma once
// The tray's side of its message-center connection: the four callbacks, the counts of
// losses, the exiting flag and the connection threads.
#include <cstdint>

namespace gantrel {

void websocket_on_open();
void websocket_on_message(const char* text, int length);
void websocket_on_close();
void websocket_on_error();

// Installs the four callbacks into the connection.
void InstallTrayCallbacks();

bool ConnectedOnce();
bool Exiting();
// Stops reconnecting and wakes attempts that wait for their turn.
void SetExiting();
int CloseCount();
int FailureCount();

// Starts a connection thread to the message center; it first waits `delay_ms` (cut short
// when the tray starts exiting).
void StartConnectionThread(uint32_t delay_ms = 0);
// Ends the attempts still running and joins every connection thread except the caller's.
void JoinConnectionThreads();

}  // namespace gantrel
