# The dialog commands answered by a person: the suite's BookHost and chooser on a private
# Xvfb, typed at through XTest.
if(TARGET BookHost)
  vantrel_test(taskverbs_dialogs_person_test
    SOURCES tests/dialogs_person_test.cpp tests/test_support.cpp
    LIBS platform X11::X11 X11::Xtst)
  add_dependencies(taskverbs_dialogs_person_test BookHost Taskverbs vantrel_chooser)
endif()
