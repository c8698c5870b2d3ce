// Brenmo's readers of the audio files a host hands it: the WAV header kinds and the chunk
// walk, the MP3 probe and the parameter queries, and the normalisation that reads the samples
// (behind a cut, a join and a mix). The library is loaded from a copy in the temporary folder,
// so its "temp" folder, its log and every output lie there. The lame program is not put
// beside it: an MP3 is probed and its conversion then fails at once, where running lame (an
// outside program whose output is well-formed) would take most of the time.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Brenmo.h"
#include "FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

struct Exports {
  decltype(&::GetAutioParam) get_param = nullptr;
  decltype(&::CutAudio) cut = nullptr;
  decltype(&::CombinAutio) join = nullptr;
  decltype(&::MixtureAutio) mix = nullptr;
};

Exports Load() {
  const fs::path dll = vantrel_fuzz::TempFolder() + "/dll";
  fs::create_directories(dll);
  fs::copy_file(BRENMO_PATH, dll / "libBrenmo.so");
  fs::copy_file(WAVOC_PATH, dll / "libwavoc.so");
  // Errors only; a line per call would fill the disk over a long run.
  vantrel_fuzz::WriteTempFile("dll/Brenmo.cfg",
                              "[log]\npath = ../log\nlevel = 0\n\n[param]\ndelete_temp_file = "
                              "true\nmp3_rate = 64\ndivied_part = 10\n");
  void* lib = dlopen((dll / "libBrenmo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "brenmo_wav_fuzz: %s\n", dlerror());
    std::abort();
  }
  Exports e;
  e.get_param = reinterpret_cast<decltype(e.get_param)>(dlsym(lib, "GetAutioParam"));
  e.cut = reinterpret_cast<decltype(e.cut)>(dlsym(lib, "CutAudio"));
  e.join = reinterpret_cast<decltype(e.join)>(dlsym(lib, "CombinAutio"));
  e.mix = reinterpret_cast<decltype(e.mix)>(dlsym(lib, "MixtureAutio"));
  if (!e.get_param || !e.cut || !e.join || !e.mix) std::abort();
  return e;
}

const Exports& Brenmo() {
  static const Exports exports = Load();
  return exports;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Brenmo();  // loaded before the first input, so its coverage counts from the start
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Exports& brenmo = Brenmo();
  // The first byte chooses the operation (low two bits) and its method and amount; the rest
  // is the file.
  const uint8_t choice = data[0];
  const std::string in = vantrel_fuzz::WriteTempFile("in.wav", data + 1, size - 1);
  const std::string out = vantrel_fuzz::TempFolder() + "/out.wav";
  switch (choice & 3) {
    case 0:
      for (const char* param : {"channels", "sample_rate", "bit_rate", "audio_len_mini_second"}) {
        char answer[64];
        int capacity = sizeof answer;
        brenmo.get_param(in.c_str(), param, answer, &capacity);
      }
      break;
    case 1: {
      FileMethod method{(choice >> 2) & 3, static_cast<float>((choice >> 4) * 7), 1};
      brenmo.cut(in.c_str(), out.c_str(), &method);
      break;
    }
    case 2:
      brenmo.join(in.c_str(), in.c_str(), out.c_str(), 0, choice & 4);
      break;
    default:
      brenmo.mix(in.c_str(), in.c_str(), out.c_str(), choice >> 2, 0);
      break;
  }
  std::remove(out.c_str());
  return 0;
}
