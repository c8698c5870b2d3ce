# The file writer check (FileWritersTest.cmake) against a small tree of its own: each spelling
# of a writer it must name, beside code it must let be. Run as
#   cmake -DSOURCE=<source tree> -P FileWritersFixtureTest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE)
  message(FATAL_ERROR "SOURCE must be set")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE}/cmake/file_writers_fixture -P
          ${SOURCE}/cmake/FileWritersTest.cmake
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "The check passed a tree of writers:\n${output}")
endif()

# file|what it must show of the writer
set(named
  "Client/Writers/openat_cwd.cpp|openat(AT_FDCWD, name.c_str(), kFlags)"
  "Client/Writers/openat_mode.cpp|openat(dirfd, name, flags, 0644)"
  "Client/Writers/fs_copy.cpp|fs::copy(a, b, fs::copy_options::overwrite_existing)"
)
set(failures "")
foreach(entry IN LISTS named)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 writer)
  string(FIND "${output}" "${file}: 1 file openings for writing of its own" at)
  string(FIND "${output}" "${writer}" shown)
  if(at EQUAL -1 OR shown EQUAL -1)
    string(APPEND failures "  not named: ${file} (${writer})\n")
  endif()
endforeach()
foreach(file IN ITEMS "Client/Writers/std_copy.cpp" "Client/Writers/fs_alias.h")
  string(FIND "${output}" "${file}:" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "  named though it writes nothing: ${file}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The file writer check missed:\n${failures}Its output:\n${output}")
endif()
