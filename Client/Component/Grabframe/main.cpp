// Grabframe [<message-center URL> [<peer>]]: one rectangle screen shot.
#include "Grabframe.h"

int main(int argc, char** argv) { return grabframe::GrabframeMain(argc, argv); }
