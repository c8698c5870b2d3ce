# A copy of the built suite moved elsewhere runs on its own libraries: run as
#   cmake -DSUITE=<build>/suite -DREADELF=<readelf> -DLDD=<ldd> -P SuiteRelocationTest.cmake
# Every program and library of the copy finds the suite's libraries through $ORIGIN only (no
# folder of the build tree in its RUNPATH), every library a program of the copy needs resolves
# inside the copy, and programs started from the copy load the copy's libraries.
cmake_minimum_required(VERSION 3.25)
foreach(var SUITE READELF LDD)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

# Paths as regular expressions that match only themselves.
function(_literal text out)
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" escaped "${text}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()
_literal("${SUITE}/" built_re)

set(temp "$ENV{TMPDIR}")
if(NOT temp)
  set(temp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work "${temp}/vantrel-moved-suite-${tag}")
set(copy "${work}/suite")
_literal("${copy}/" copy_re)
file(MAKE_DIRECTORY "${work}")
set(failures "")

# The copy keeps modes and links as they are.
execute_process(COMMAND cp -a "${SUITE}" "${copy}" RESULT_VARIABLE copied)
if(NOT copied EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "cannot copy ${SUITE}")
endif()

# 1. No RUNPATH or RPATH entry of any ELF file of the copy names a folder of its own.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${copy}/*")
set(elf_count 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  math(EXPR elf_count "${elf_count} + 1")
  execute_process(COMMAND "${READELF}" -d "${file}" OUTPUT_VARIABLE dynamic ERROR_QUIET)
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(entry IN LISTS paths)
    string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" list "${entry}")
    string(REPLACE ":" ";" list "${list}")
    foreach(dir IN LISTS list)
      if(NOT dir MATCHES "^\\$ORIGIN(/|$)")
        string(REPLACE "${copy}/" "" short "${file}")
        string(APPEND failures "${short}: search path ${dir} is not relative to the file\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(elf_count LESS 10)
  string(APPEND failures "only ${elf_count} programs and libraries found in ${copy}\n")
endif()

# 2. What the programs need resolves inside the copy, whatever lies at the build tree.
set(programs Gantrel Nudgebox Verscout tools/Clickprobe tools/PZmcServer upgrade/Renewo_new
             plugins/62/bin/Hoverbar main/Packbridge.node dll/libBrenmo.so)
foreach(program IN LISTS programs)
  if(NOT EXISTS "${copy}/${program}")
    continue()  # a tree built with some components only
  endif()
  execute_process(COMMAND "${LDD}" "${copy}/${program}" OUTPUT_VARIABLE resolved ERROR_VARIABLE resolved)
  if(resolved MATCHES "not found")
    string(APPEND failures "${program}: a library is not found:\n${resolved}\n")
  endif()
  if(resolved MATCHES "${built_re}")
    string(APPEND failures "${program}: loads from the build tree:\n${resolved}\n")
  endif()
  if(NOT resolved MATCHES "${copy_re}[^ \n]*libplatform_core\\.so")
    string(APPEND failures "${program}: the copy's libplatform_core.so is not the one it loads:\n${resolved}\n")
  endif()
endforeach()

# 3. Programs started from the copy load the copy's libraries: Clickprobe (no receiver
#    attached: exit 1) and Nudgebox without its skin (nothing to ask with: exit -1).
file(WRITE "${work}/devices" "")
file(REMOVE "${copy}/skin/PZTrayRes.zip")
file(MAKE_DIRECTORY "${work}/run")
execute_process(COMMAND chmod 700 "${work}/run")
foreach(run "tools/Clickprobe;1" "Nudgebox;255")
  list(GET run 0 program)
  list(GET run 1 expected)
  if(NOT EXISTS "${copy}/${program}")
    continue()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs VANTREL_HID_DEVICES=${work}/devices
            XDG_RUNTIME_DIR=${work}/run "${copy}/${program}"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE loaded TIMEOUT 60)
  if(NOT code STREQUAL expected)
    string(APPEND failures "${program}: ended with ${code}, not ${expected}\n")
  endif()
  string(REGEX MATCHALL "calling init: [^\n]*" inits "${loaded}")
  if(NOT inits MATCHES "calling init: ${copy_re}[^ \n]*libplatform_core\\.so")
    string(APPEND failures "${program}: did not load the copy's libplatform_core.so\n")
  endif()
  if(inits MATCHES "${built_re}")
    string(APPEND failures "${program}: loaded libraries of the build tree:\n${inits}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${work}")
if(failures)
  message(FATAL_ERROR "The moved suite does not stand on its own:\n${failures}")
endif()
message(STATUS "${elf_count} programs and libraries, all found through \$ORIGIN")
