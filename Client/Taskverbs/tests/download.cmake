# Downloads, their callbacks and package extraction; end to end with the download tool
# stand-in and a real hub.
if(TARGET vantrel_testkit_suite AND TARGET fetchora)
  vantrel_test(taskverbs_download_test
    SOURCES tests/download_test.cpp tests/fake_host.cpp tests/test_support.cpp tests/test_data.cpp
      tests/test_hosts.cpp
    LIBS loopback_http_server taskverbs_core vantrel_testkit_suite PZmcCli vantrel::zip SQLite::SQLite3)
  add_dependencies(taskverbs_download_test fetchora PZmcServer)
endif()
