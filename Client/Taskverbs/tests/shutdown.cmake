# The host quits while the module's worker threads run.
if(TARGET BookHost)
  vantrel_test(taskverbs_shutdown_test
    SOURCES tests/shutdown_test.cpp tests/test_support.cpp tests/test_data.cpp tests/test_hosts.cpp
    LIBS loopback_http_server PZmcCli SQLite::SQLite3 vantrel::zip Poco::Net Poco::Foundation)
  add_dependencies(taskverbs_shutdown_test BookHost Taskverbs)
endif()
