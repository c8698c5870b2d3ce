#pragma once
// The sound server backend behind sound.h; sound.cpp chooses between it and the silent device.
#include <memory>
#include <string>

#include "platform/sound.h"

namespace platform {
namespace sound_pulse {

// How an open went: `server_answered` tells a refused stream (false return, server there)
// from no server at all, for the message sound.cpp gives.
std::unique_ptr<SoundOutput> OpenOutput(const SoundFormat& format, std::string* error,
                                        bool* server_answered);
std::unique_ptr<SoundInput> OpenInput(const SoundFormat& format, std::string* error,
                                      bool* server_answered);

// The server's sinks, or -1 (with `error`) when no server answers.
int SinkCount(std::string* error);

}  // namespace sound_pulse
}  // namespace platform
