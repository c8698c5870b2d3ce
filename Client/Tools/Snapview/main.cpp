// Snapview [<anything>|<mode word>]: the camera photo window.
#include "SnapviewForm.h"

int main(int argc, char** argv) { return snapview::SnapviewMain(argc, argv); }
