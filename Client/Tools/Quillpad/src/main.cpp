// Quillpad: the writing pad. It takes no arguments.
#include "App.h"

int main() { return quillpad::QuillpadMain(); }
