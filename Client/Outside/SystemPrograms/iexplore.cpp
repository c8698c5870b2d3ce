// "iexplore.exe", the web browser: hands its argument to the shell opener. Exit 0 when the
// opener took it.
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  return platform::ShellExecute("open", argv[1], "", "", false) > 32 ? 0 : 1;
}
