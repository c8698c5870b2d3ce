// The main of every test program (vantrel_test links it in place of gtest's own): a test
// program run by hand, with no more than a person's environment, gets what CTest gives it,
// so it behaves the same run either way. What a person set stays as it is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "own_process.h"

int main(int argc, char** argv) {
  // Tests never depend on the machine's sound: they play into the silent device unless a
  // test starts a server of its own (pulse_server.h), which names itself to what it starts.
  setenv("VANTREL_SOUND", "silent", 0);
  // Nothing shows on the person's screen: a test that shows windows starts its own X server
  // (xvfb_test.h), naming it and lifting this for what it starts.
  setenv("VANTREL_HEADLESS", "1", 0);
  // A program that asked for a view of processes of its own runs whole again inside one.
  int code = 0;
  if (vtest::RunProgramInOwnProcessView(argc, argv, &code)) return code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
