# Read by ctest before it runs anything (a TEST_INCLUDE_FILES entry of the top folder), so every
# test and every program a test starts inherits it. Tests never depend on the machine's sound:
# they play into the silent device unless a test starts a server of its own
# (Client/Testing/pulse_server.h then sets VANTREL_SOUND=pulse for what it starts). The test
# programs set it themselves too (Client/Testing/test_main.cpp); this serves the script tests.
set(ENV{VANTREL_SOUND} silent)
