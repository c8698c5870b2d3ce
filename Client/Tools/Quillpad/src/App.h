#pragma once
// The writing pad's start-up, message loop and end. The program's main hands over here.

namespace quillpad {

// 0 after a normal end, -1 when another copy runs (its window was told), 1 when the
// writing window cannot be created.
int QuillpadMain();

// 0 when an engine library was loaded ("KelmHcr.dll", else "KelmHcr64.dll", in `folder`),
// otherwise the loader's error of the last attempt.
int ImeInquire(const char* folder);

}  // namespace quillpad
