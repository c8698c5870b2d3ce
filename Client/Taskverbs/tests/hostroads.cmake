# The stand-in host runs the database, download, upload and callback commands end to end.
if(TARGET vantrel_testkit_suite AND TARGET BookHost AND TARGET fetchora AND TARGET pushora)
  vantrel_test(taskverbs_hostroads_test
    SOURCES tests/hostroads_test.cpp tests/test_support.cpp tests/test_data.cpp
      tests/test_hosts.cpp
    LIBS loopback_http_server vantrel_testkit_suite PZmcCli SQLite::SQLite3 vantrel::zip Poco::Net Poco::Foundation)
  add_dependencies(taskverbs_hostroads_test BookHost Taskverbs fetchora pushora PZmcServer)
endif()
