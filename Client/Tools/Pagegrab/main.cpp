// Pagegrab.exe: started hidden by the tray, without arguments (any it gets are ignored).
#include <cstdio>
#include <exception>

#include "Pagegrab.h"

int main() {
  try {
    return pagegrab::RunPagegrab();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Pagegrab: %s\n", e.what());
    return pagegrab::kPagegrabFailed;
  }
}
