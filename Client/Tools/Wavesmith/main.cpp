// Wavesmith: the audio edit tool. At most one argument: the show word or a sound file.
#include <cstdio>
#include <exception>
#include <string>

#include "WavesmithMain.h"

int main(int argc, char** argv) {
  try {
    return wavesmith::WavesmithMain(argc > 1 ? argv[1] : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Wavesmith: %s\n", e.what());
    return 1;
  }
}
