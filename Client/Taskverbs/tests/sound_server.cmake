# The sound and recording commands against a PulseAudio server that each case starts.
vantrel_test(taskverbs_sound_server_test
  SOURCES tests/sound_server_test.cpp tests/test_support.cpp LIBS taskverbs_core)
