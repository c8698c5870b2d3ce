# File, folder, shell, HTTP and mount commands.
vantrel_test(taskverbs_files_test
  SOURCES tests/files_test.cpp tests/test_support.cpp tests/test_data.cpp
  LIBS taskverbs_core vantrel::zip)
vantrel_test(taskverbs_folders_test
  SOURCES tests/folders_test.cpp tests/test_support.cpp
  LIBS taskverbs_core)
vantrel_test(taskverbs_shell_test
  SOURCES tests/shell_test.cpp tests/test_support.cpp
  LIBS taskverbs_core)
target_compile_definitions(taskverbs_shell_test PRIVATE FAKEPROG_PATH="$<TARGET_FILE:fakeprog>")
target_include_directories(taskverbs_shell_test PRIVATE ${CMAKE_SOURCE_DIR}/Client/Platform/fakeprog)
add_dependencies(taskverbs_shell_test fakeprog)
vantrel_test(taskverbs_http_test
  SOURCES tests/http_test.cpp tests/test_support.cpp
  LIBS taskverbs_core loopback_http_server OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(taskverbs_http_test PRIVATE FAKEPROG_PATH="$<TARGET_FILE:fakeprog>")
target_include_directories(taskverbs_http_test PRIVATE ${CMAKE_SOURCE_DIR}/Client/Platform/fakeprog)
add_dependencies(taskverbs_http_test fakeprog)
vantrel_test(taskverbs_mount_test
  SOURCES tests/mount_test.cpp tests/test_support.cpp
  LIBS taskverbs_core vantrel::zip)
if(TARGET KELM_eln_client)
  add_dependencies(taskverbs_mount_test KELM_eln_client)
endif()
vantrel_test(taskverbs_bookhost_files_test
  SOURCES tests/bookhost_files_test.cpp tests/test_support.cpp
  LIBS taskverbs_core vantrel::zip)
foreach(dep BookHost Taskverbs KELM_eln_client)
  if(TARGET ${dep})
    add_dependencies(taskverbs_bookhost_files_test ${dep})
  endif()
endforeach()
if(TARGET quelt)
  add_dependencies(taskverbs_bookhost_files_test quelt)
endif()
