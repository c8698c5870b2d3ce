// Hoverbar [<message-center URL> <peer> | <window handle>]: the classroom tool bar.
#include "Hoverbar.h"

int main(int argc, char** argv) { return hoverbar::HoverbarMain(argc, argv); }
