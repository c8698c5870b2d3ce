# Product code outside the platform layer opens no file for writing by itself: the platform's
# writers (OpenLogForAppending, FileReplacement and ReplaceFile, OpenRegularFileForWriting)
# refuse links, FIFOs and devices by default, and a writer of its own would pick its own, unsafe
# flags. Run as
#   cmake -DSOURCE=<source tree> -P FileWritersTest.cmake
# It fails naming each file with a writer of its own: a std::ofstream or std::fstream, an
# fopen or freopen with a mode other than reading, or an open, openat or creat with a write
# flag (and a ::open whose flags it cannot see). The exceptions below name their file, how many
# openings it has and why; a file with more or fewer than that fails too, so the list stays
# true.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE)
  message(FATAL_ERROR "SOURCE must be set")
endif()

# Not product code: the platform itself, the test kits and tests, benches, the build's own
# tools, and the stand-ins for outside programs and libraries (Client/Outside), which are no
# part of the product's promises.
set(outside_rule
  "^Client/Platform/"
  "^Client/Testing/"
  "/tests/"
  "/bench/"
  "^Client/Outside/"
  "^Client/Library/Penlore/tools/"
  "^Client/Tools/Snapview/glyphs\\.cpp$"  # draws the tool's pictures at build time
)

# file|openings|why
set(exceptions
  "Client/Library/logger/src/log_io.cpp|1|the cross-process lock file in the private runtime folder: O_NOFOLLOW, and only a regular file of the user is mapped (O_RDWR does not wait on a FIFO)"
  "Client/Main/MessageCenterService/server/PZmcsLog.cpp|1|the hub's own standard error, opened again without blocking so a terminal that stops reading cannot stall the hub"
  "Client/Library/Brenmo/src/lw.cpp|1|file_mgr's modes other than writing (reading): every writing mode goes through a FileReplacement (output)"
  "Client/Component/Grabframe/ShotButtons.cpp|1|a new picture with O_EXCL (never a link or a FIFO)"
  "Client/Tools/Snapview/SnapviewForm.cpp|1|a new photo with O_EXCL: nothing standing at the name is opened"
  "Client/Taskverbs/src/uCommUtil.cpp|1|a copy that makes a new file only (O_EXCL with O_NOFOLLOW)"
  "Client/Taskverbs/src/uFileMgr.cpp|1|savefileappend appends to an existing file the page names: O_NONBLOCK and a regular-file check, no O_CREAT"
  "DataCollectService/sdk/cpp/Eventwell/src/RecordFileLogger.cpp|1|each usage record file is new (O_EXCL): nothing standing at the name is opened"
)

file(GLOB_RECURSE sources RELATIVE "${SOURCE}" "${SOURCE}/Client/*.cpp" "${SOURCE}/Client/*.cc"
     "${SOURCE}/Client/*.c" "${SOURCE}/Client/*.h" "${SOURCE}/Client/*.hpp"
     "${SOURCE}/DataCollectService/*.cpp" "${SOURCE}/DataCollectService/*.h")

set(word "A-Za-z0-9_")
set(failures "")
set(found_files "")
foreach(file IN LISTS sources)
  set(skip FALSE)
  foreach(rule IN LISTS outside_rule)
    if(file MATCHES "${rule}")
      set(skip TRUE)
    endif()
  endforeach()
  if(skip)
    continue()
  endif()
  file(READ "${SOURCE}/${file}" text)
  # Brackets would join list items; comments, includes and string texts other than an fopen
  # mode say nothing about what the code opens.
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "#[ \t]*include[^\n]*" "" text "${text}")
  set(hits "")
  # Streams that can write.
  string(REGEX MATCHALL "(^|[^${word}])(std::)?(o?fstream|basic_o?fstream)[^${word}]" streams
         "${text}")
  foreach(hit IN LISTS streams)
    list(APPEND hits "${hit}")
  endforeach()
  # fopen and freopen: only a literal reading mode is let through.
  string(REGEX MATCHALL "(^|[^${word}])f(re)?open(64)?\\([^;]*" calls "${text}")
  foreach(hit IN LISTS calls)
    if(NOT hit MATCHES ",[ \t\n]*\"[rbe]+\"[ \t\n]*\\)")
      list(APPEND hits "${hit}")
    endif()
  endforeach()
  # open, openat, creat: a write flag, or a global ::open whose flags are not spelled out.
  string(REGEX MATCHALL "([^${word}]::|[^${word}.>:])(open|open64|openat|creat)\\([^;]*" calls
         "${text}")
  foreach(hit IN LISTS calls)
    if(hit MATCHES "O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|creat\\(")
      list(APPEND hits "${hit}")
    elseif(hit MATCHES "^[^${word}]::" AND NOT hit MATCHES "O_RDONLY")
      list(APPEND hits "${hit}")
    endif()
  endforeach()
  list(LENGTH hits count)
  set(allowed 0)
  foreach(entry IN LISTS exceptions)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 number)
    if(name STREQUAL file)
      set(allowed ${number})
      list(APPEND found_files "${file}")
    endif()
  endforeach()
  if(NOT count EQUAL allowed)
    string(APPEND failures "${file}: ${count} file openings for writing of its own, ${allowed} "
                           "named as exceptions:\n")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE "[ \t\n]+" " " hit "${hit}")
      string(SUBSTRING "${hit}" 0 120 hit)
      string(APPEND failures "    ${hit}\n")
    endforeach()
  endif()
endforeach()
foreach(entry IN LISTS exceptions)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  if(NOT name IN_LIST found_files)
    string(APPEND failures "${name}: named as an exception but not in the tree\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR
          "Files that open files for writing by themselves rather than through the platform "
          "(platform/paths.h OpenLogForAppending, platform/file_write.h FileReplacement):\n"
          "${failures}")
endif()
