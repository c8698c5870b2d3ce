# Uploads: the upload tool stand-in and the upload bus, end to end with a real hub.
if(TARGET vantrel_testkit_suite AND TARGET pushora AND TARGET UploadService)
  vantrel_test(taskverbs_upload_test
    SOURCES tests/upload_test.cpp tests/fake_host.cpp tests/test_support.cpp tests/test_hosts.cpp
    LIBS loopback_http_server taskverbs_core vantrel_testkit_suite PZmcCli
    PROPERTIES RESOURCE_LOCK bus_ports)
  add_dependencies(taskverbs_upload_test pushora PZmcServer UploadService)
endif()
