// Gantrel: the tray host. Started at logon, with at most one argument for the front end.
#include "TrayApp.h"
#include "TrayUnits.h"

int main(int argc, char** argv) {
  gantrel::InstallTrayUnits();
  return gantrel::GantrelMain(argc, argv);
}
