# Assembles build/suite/ laid out as the installed suite: the tray at the root
# beside tools/, upgrade/, dll/, skin/, logs/, main/ and plugins/.
set(VANTREL_SUITE_DIR ${CMAKE_BINARY_DIR}/suite)

# `suite` builds what the suite folder holds and nothing else (no tests, benches or tools of the
# build): scripts/run builds it, scripts/test everything. Every program and library placed
# below joins it; data made at build time joins it through vantrel_suite_data.
add_custom_target(suite)
function(vantrel_suite_data target)
  add_dependencies(suite ${target})
endfunction()

function(vantrel_suite_folders)
  foreach(sub tools upgrade dll skin logs main plugins)
    file(MAKE_DIRECTORY ${VANTREL_SUITE_DIR}/${sub})
  endforeach()
endfunction()

# _vantrel_rpath(<dest> <out-var>): $ORIGIN plus the suite root seen from <dest>,
# so a program in tools/ finds the suite's shared libraries at the root.
function(_vantrel_rpath dest out)
  set(rpath "$ORIGIN")
  if(dest AND NOT dest STREQUAL ".")
    string(REPLACE "/" ";" parts "${dest}")
    set(up "")
    foreach(p IN LISTS parts)
      string(APPEND up "/..")
    endforeach()
    list(APPEND rpath "$ORIGIN${up}")
  endif()
  set(${out} "${rpath}" PARENT_SCOPE)
endfunction()

# _vantrel_place(<target> <output-dir property> DEST <folder> NAME <name>): puts the target's
# file into its folder below the suite root, with the rpath that finds the suite's libraries.
# That rpath is all it gets: the build tree's own folders, which CMake would add, would make a
# copied or installed suite load the build tree's libraries instead of its own.
function(_vantrel_place target output_property)
  cmake_parse_arguments(A "" "DEST;NAME" "" ${ARGN})
  if(NOT A_DEST)
    set(A_DEST ".")
  endif()
  _vantrel_rpath("${A_DEST}" rpath)
  set_target_properties(${target} PROPERTIES
    ${output_property} ${VANTREL_SUITE_DIR}/${A_DEST}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  if(A_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_NAME})
  endif()
  add_dependencies(suite ${target})
endfunction()

# vantrel_program(<target> [DEST <folder below the suite root>] [NAME <file name>])
function(vantrel_program target)
  _vantrel_place(${target} RUNTIME_OUTPUT_DIRECTORY ${ARGN})
endfunction()

# vantrel_library(<target> [DEST <folder below the suite root>] [NAME <base name>])
# A shared library "Y.dll" is the file libY.so in its folder.
function(vantrel_library target)
  _vantrel_place(${target} LIBRARY_OUTPUT_DIRECTORY ${ARGN})
endfunction()

# vantrel_suite_file(<source> [DEST <folder below the suite root>]): a file that the suite
# ships as it stands (a default configuration), copied at configure time.
function(vantrel_suite_file source)
  cmake_parse_arguments(A "" "DEST" "" ${ARGN})
  if(NOT A_DEST)
    set(A_DEST ".")
  endif()
  get_filename_component(name "${source}" NAME)
  configure_file(${source} ${VANTREL_SUITE_DIR}/${A_DEST}/${name} COPYONLY)
endfunction()

# vantrel_test(<target> SOURCES ... LIBS ... [PROPERTIES prop value ...]): a GoogleTest
# program discovered by CTest; PROPERTIES go to every discovered case (e.g. RESOURCE_LOCK).
# Property values here must be single items: gtest_discover_tests splits lists into pairs, so a
# second item would shift every later property (RESOURCE_LOCK among them) out of place. The
# What a test needs of its environment (the silent sound device, no display) its main sets
# (Client/Testing/test_main.cpp), so it is the same run by hand; the suite folder comes from
# Client/Testing/suite_dir.h. Every such program is listed in test-binaries.txt of the build.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_LIST_DIR}/TestEnvironment.cmake)
function(vantrel_test target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  if(TARGET vantrel_testkit)  # the tests' shared kit (Client/Testing)
    target_link_libraries(${target} PRIVATE vantrel_testkit vantrel_test_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(A_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${A_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_TEST_BINARIES $<TARGET_FILE:${target}>)
endfunction()

# vantrel_node_addon(<target> SOURCES ... [LIBS ...] [DEST <folder below the suite root>]):
# a Node-API module, the file <target>.node without a "lib" prefix. Its napi_* symbols stay
# undefined and come from the node that loads it. NAPI_VERSION 8 keeps it loadable by Node 18
# and Node 20 alike.
function(vantrel_node_addon target)
  cmake_parse_arguments(A "" "DEST" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  target_include_directories(${target} SYSTEM PRIVATE ${VANTREL_NODE_INCLUDE_DIR})
  target_compile_definitions(${target} PRIVATE NAPI_VERSION=8 BUILDING_NODE_EXTENSION)
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  _vantrel_place(${target} LIBRARY_OUTPUT_DIRECTORY DEST ${A_DEST})
endfunction()

# vantrel_node_test(<name> <script> [ENVIRONMENT var=value ...]): a script test that the
# machine's node runs under `node --test`. node itself is not instrumented, so in a sanitizer
# tree the runtime is preloaded for the modules the script loads, and leak checking is off
# (what node keeps at its exit is not ours).
function(vantrel_node_test name script)
  cmake_parse_arguments(A "" "" "ENVIRONMENT" ${ARGN})
  find_program(VANTREL_NODE node)
  if(NOT VANTREL_NODE)
    message(STATUS "node not found: ${name} does not run")
    return()
  endif()
  set(environment "VANTREL_SOUND=silent" ${A_ENVIRONMENT})  # silent, whatever the machine has
  set(runtime "")
  if(VANTREL_SANITIZE STREQUAL "address")
    set(runtime libasan.so)
    list(APPEND environment "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
  elseif(VANTREL_SANITIZE STREQUAL "thread")
    set(runtime libtsan.so)
  endif()
  if(runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment "LD_PRELOAD=${runtime_path}")
  endif()
  add_test(NAME ${name} COMMAND ${VANTREL_NODE} --test ${script})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${environment}")
endfunction()

# A copy of the suite moved elsewhere runs on its own libraries, not on the build tree's.
find_program(VANTREL_READELF readelf)
find_program(VANTREL_LDD ldd)
if(VANTREL_READELF AND VANTREL_LDD)
  add_test(NAME suite_relocation
    COMMAND ${CMAKE_COMMAND} -DSUITE=${VANTREL_SUITE_DIR} -DREADELF=${VANTREL_READELF}
            -DLDD=${VANTREL_LDD} -P ${CMAKE_CURRENT_LIST_DIR}/SuiteRelocationTest.cmake)
  set_tests_properties(suite_relocation PROPERTIES TIMEOUT 300 ENVIRONMENT "VANTREL_HEADLESS=1")
endif()

# The list of every test program, for scripts/run-test-binaries, which runs each whole as a
# developer runs one by hand.
function(_vantrel_test_binaries)
  get_property(binaries GLOBAL PROPERTY VANTREL_TEST_BINARIES)
  list(JOIN binaries "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-binaries.txt CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vantrel_test_binaries)
