# Zip, export and dialog commands; registry, camera, snapshot and usage-monitor commands.
vantrel_test(taskverbs_zipreg_test
  SOURCES tests/zipreg_test.cpp tests/fake_host.cpp tests/test_support.cpp
  LIBS taskverbs_core vantrel::zip)
vantrel_test(taskverbs_zipreg_monitor_test
  SOURCES tests/zipreg_monitor_test.cpp tests/test_support.cpp
  LIBS taskverbs_core)
if(TARGET pzmc_testkit)
  vantrel_test(taskverbs_zipreg_snapshot_test
    SOURCES tests/zipreg_snapshot_test.cpp tests/test_support.cpp
    LIBS taskverbs_core pzmc_testkit PZmcCli)
  add_dependencies(taskverbs_zipreg_snapshot_test PZmcServer)
  vantrel_test(taskverbs_zipreg_bookhost_test
    SOURCES tests/zipreg_bookhost_test.cpp tests/test_support.cpp
    LIBS taskverbs_core pzmc_testkit PZmcCli vantrel::zip)
  add_dependencies(taskverbs_zipreg_bookhost_test PZmcServer)
  if(TARGET BookHost)
    add_dependencies(taskverbs_zipreg_bookhost_test BookHost Taskverbs)
  endif()
endif()
