// A tiny library for the Library tests, built as the Windows build's "Platest.dll" would be
// found here: libPlatest.so.
extern "C" {
__attribute__((visibility("default"))) int platest_add(int a, int b) { return a + b; }
__attribute__((visibility("default"))) const char* platest_name() { return "Platest"; }
}
