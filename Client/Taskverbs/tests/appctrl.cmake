# Host window and application commands.
vantrel_test(taskverbs_appctrl_test
  SOURCES tests/appctrl_test.cpp tests/fake_host.cpp tests/test_support.cpp
  LIBS taskverbs_core)
if(TARGET BookHost)
  add_dependencies(taskverbs_appctrl_test BookHost Taskverbs)
endif()
# The main-window commands end processes by name ("taskverbs_ebookhide"): run alone.
vantrel_test(taskverbs_appwindow_test
  SOURCES tests/appwindow_test.cpp tests/fake_host.cpp tests/test_support.cpp
  LIBS taskverbs_core
  PROPERTIES RUN_SERIAL TRUE)
if(TARGET BookHost)
  add_dependencies(taskverbs_appwindow_test BookHost Taskverbs)
endif()
