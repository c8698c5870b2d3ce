// Gantrel: the tray host. Started at logon, with at most one argument for the front end.
#include "TrayApp.h"

int main(int argc, char** argv) { return gantrel::GantrelMain(argc, argv); }
