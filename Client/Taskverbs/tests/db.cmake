# Database commands and the book database.
# The module links SQLite::SQLite3 (appended to the module's CMakeLists); found here.
vantrel_test(taskverbs_db_test
  SOURCES tests/db_test.cpp tests/fake_host.cpp tests/test_support.cpp tests/test_data.cpp
  LIBS taskverbs_core SQLite::SQLite3)
