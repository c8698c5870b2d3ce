# Zip, export and dialog commands; registry, camera, snapshot and usage-monitor commands.
vantrel_test(taskverbs_zipreg_test
  SOURCES tests/zipreg_test.cpp tests/fake_host.cpp tests/test_support.cpp
  LIBS taskverbs_core vantrel::zip)
vantrel_test(taskverbs_zipreg_monitor_test
  SOURCES tests/zipreg_monitor_test.cpp tests/test_support.cpp
  LIBS taskverbs_core)
if(TARGET vantrel_testkit_suite)
  vantrel_test(taskverbs_zipreg_snapshot_test
    SOURCES tests/zipreg_snapshot_test.cpp tests/test_support.cpp
    LIBS taskverbs_core vantrel_testkit_suite PZmcCli)
  add_dependencies(taskverbs_zipreg_snapshot_test PZmcServer)
  vantrel_test(taskverbs_zipreg_bookhost_test
    SOURCES tests/zipreg_bookhost_test.cpp tests/test_support.cpp
    LIBS taskverbs_core vantrel_testkit_suite PZmcCli vantrel::zip)
  add_dependencies(taskverbs_zipreg_bookhost_test PZmcServer)
  if(TARGET BookHost)
    add_dependencies(taskverbs_zipreg_bookhost_test BookHost Taskverbs)
  endif()
endif()
