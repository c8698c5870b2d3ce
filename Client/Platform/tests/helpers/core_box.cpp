// A program that links only the platform's core and shows one message box: the box a person
// answers comes from the window library the core loads for it. Exits with the answer.
// Usage: platform_core_box CAPTION TEXT TYPE
#include <cstdlib>

#include "platform/dialog.h"

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  return platform::MessageBox(nullptr, argv[2], argv[1],
                              static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0)));
}
