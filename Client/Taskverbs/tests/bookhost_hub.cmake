# The stand-in host registered at a real hub as "eb": the download road end to end (tool,
# hub, host, callbacks, extraction) and other peers' messages.
if(TARGET vantrel_testkit_suite AND TARGET BookHost AND TARGET fetchora)
  vantrel_test(taskverbs_bookhost_hub_test
    SOURCES tests/bookhost_hub_test.cpp tests/test_support.cpp tests/test_data.cpp
      tests/test_hosts.cpp
    LIBS loopback_http_server taskverbs_core vantrel_testkit_suite PZmcCli)
  add_dependencies(taskverbs_bookhost_hub_test BookHost Taskverbs fetchora PZmcServer)
endif()
