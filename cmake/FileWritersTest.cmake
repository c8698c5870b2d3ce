# Product code outside the platform layer opens no file for writing by itself: the platform's
# writers (OpenLogForAppending, FileReplacement and ReplaceFile, OpenRegularFileForWriting)
# refuse links, FIFOs and devices by default, and a writer of its own would pick its own, unsafe
# flags. Run as
#   cmake -DSOURCE=<source tree> -P FileWritersTest.cmake
# It fails naming each file with a writer of its own: a std::ofstream or std::fstream, a
# filebuf's open with a writing mode (or one it cannot see), an fopen, freopen or fdopen with a
# mode other than reading, an open, openat or creat with a write flag or with flags it cannot
# see, and a std::filesystem copy or copy_file (through an alias declared in any source too). The exceptions below name their file, how many
# openings it has and why; a file with more or fewer than that fails too, so the list stays
# true.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE)
  message(FATAL_ERROR "SOURCE must be set")
endif()

# Not product code: the platform itself, the test kits and tests, benches and the build's own
# tools. The stand-ins for outside programs and libraries (Client/Outside) are held to the rule
# too: a library stand-in writes inside the suite's programs. A writer of a program stand-in
# is an exception below, by name.
set(outside_rule
  "^Client/Platform/"
  "^Client/Testing/"
  "/tests/"
  "/bench/"
  "^Client/Library/Penlore/tools/"
  "^Client/Tools/Snapview/glyphs\\.cpp$"  # draws the tool's pictures at build time
)

# file|openings|why
set(exceptions
  "Client/Library/logger/src/log_io.cpp|1|the cross-process lock file in the private runtime folder: O_NOFOLLOW, and only a regular file of the user is mapped (O_RDWR does not wait on a FIFO)"
  "Client/Main/MessageCenterService/server/PZmcsLog.cpp|1|the hub's own standard error, opened again without blocking so a terminal that stops reading cannot stall the hub"
  "Client/Library/Brenmo/src/lw.cpp|2|file_mgr's modes other than writing (reading), and the stream over a FileReplacement's temporary (output::open): every writing mode goes through a FileReplacement (output)"
  "Client/Component/Grabframe/ShotButtons.cpp|1|a new picture with O_EXCL (never a link or a FIFO)"
  "Client/Tools/Snapview/SnapviewForm.cpp|1|a new photo with O_EXCL: nothing standing at the name is opened"
  "Client/Taskverbs/src/uCommUtil.cpp|1|a copy that makes a new file only (O_EXCL with O_NOFOLLOW)"
  "Client/Taskverbs/src/uFileMgr.cpp|1|savefileappend appends to an existing file the page names: O_NONBLOCK and a regular-file check, no O_CREAT"
  "DataCollectService/sdk/cpp/Eventwell/src/RecordFileLogger.cpp|1|each usage record file is new (O_EXCL): nothing standing at the name is opened"
  "Client/Main/UpdateShared/TrayLog.cpp|1|a stream over the descriptor OpenLogForAppending opened"
  "Client/Tools/Wavesmith/JiaojuFormOpen.cpp|2|working copies under new names: copy_file without overwriting creates with O_EXCL, so nothing standing at the name, a link neither, is opened"
  # Stand-ins for programs the suite starts: each appends one line per event to the file that
  # a test names in its environment, a record of how it was called, no file of the product.
  "Client/Outside/Annotation/Annotation.cpp|1|the annotation program's stand-in: its record for the tests (VANTREL_ANNOTATION_RECORD)"
  "Client/Outside/Quelt/quelt.cpp|1|the maker's tool's stand-in: its record for the tests (QUELT_LOG)"
)

file(GLOB_RECURSE sources RELATIVE "${SOURCE}" "${SOURCE}/Client/*.cpp" "${SOURCE}/Client/*.cc"
     "${SOURCE}/Client/*.c" "${SOURCE}/Client/*.h" "${SOURCE}/Client/*.hpp"
     "${SOURCE}/DataCollectService/*.cpp" "${SOURCE}/DataCollectService/*.h")

set(word "A-Za-z0-9_")
# Aliases of std::filesystem, wherever declared: a header's alias serves every file that
# includes it.
set(fs_aliases "")
foreach(file IN LISTS sources)
  file(STRINGS "${SOURCE}/${file}" lines REGEX "namespace[ \t]+[${word}]+[ \t]*=")
  foreach(line IN LISTS lines)
    if(line MATCHES "namespace[ \t]+([${word}]+)[ \t]*=[ \t]*(::)?std::[${word}:]*filesystem")
      list(APPEND fs_aliases "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES fs_aliases)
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
  set(declares_open FALSE)
  if(text MATCHES "#[ \t]*include[ \t]*<(sys/)?fcntl\\.h>")
    set(declares_open TRUE)
  endif()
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
  # A filebuf (std::filebuf, basic_filebuf, wfilebuf) writes once opened with an output mode: in
  # a file that names one, every open whose mode is not plainly reading counts.
  if(text MATCHES "[^${word}][${word}]*filebuf[^${word}]")
    string(REGEX MATCHALL "[.>]open\\([^;]*" calls "${text}")
    foreach(hit IN LISTS calls)
      if(hit MATCHES "::(out|app|trunc)" OR NOT hit MATCHES "::in")
        list(APPEND hits "${hit}")
      endif()
    endforeach()
  endif()
  # fopen, freopen and fdopen: only a literal reading mode is let through.
  string(REGEX MATCHALL "(^|[^${word}])(f(re)?open(64)?|fdopen)\\([^;]*" calls "${text}")
  foreach(hit IN LISTS calls)
    if(NOT hit MATCHES ",[ \t\n]*\"[rbe]+\"[ \t\n]*\\)")
      list(APPEND hits "${hit}")
    endif()
  endforeach()
  # open, openat, creat: a write flag, or flags not spelled out (in a variable, which may hold
  # one) in a global ::open, in any plain openat (no other function has that name, and its
  # declaration may come through another header) or in a plain call of two arguments or more
  # in a file that declares them (<fcntl.h>); a member's open, and a declaration of one
  # ("int a"), are other functions.
  string(REGEX MATCHALL "([^${word}]::|[^${word}.>:])(open|open64|openat|creat)\\([^;]*" calls
         "${text}")
  foreach(hit IN LISTS calls)
    if(hit MATCHES "O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|creat\\(")
      list(APPEND hits "${hit}")
    elseif(NOT hit MATCHES "O_RDONLY" AND
           (hit MATCHES "^[^${word}]::" OR
            ((declares_open OR hit MATCHES "^[^${word}]?openat") AND hit MATCHES "^[^,)]*," AND
             NOT hit MATCHES "^[^)]*[${word}][*& \t]+[${word}]")))
      list(APPEND hits "${hit}")
    endif()
  endforeach()
  # std::filesystem's copy and copy_file write the copy with flags of their own, and with
  # copy_options::overwrite_existing through a link standing at the target. The namespace as
  # the file spells it: in full, through an alias, or left out after a using-directive.
  set(copy_callers "filesystem::")
  string(REGEX MATCHALL "namespace[ \t\n]+[${word}]+[ \t\n]*=[ \t\n]*(::)?std::[${word}:]*filesystem"
         aliases "${text}")
  foreach(alias IN LISTS aliases)
    string(REGEX REPLACE "namespace[ \t\n]+([${word}]+).*" "\\1::" alias "${alias}")
    list(APPEND copy_callers "[^${word}:]${alias}")
  endforeach()
  foreach(alias IN LISTS fs_aliases)
    list(APPEND copy_callers "[^${word}:]${alias}::")
  endforeach()
  if(text MATCHES "using[ \t\n]+namespace[ \t\n]+(::)?std::[${word}:]*filesystem" OR
     text MATCHES "using[ \t\n]+(::)?std::[${word}:]*filesystem::copy")
    list(APPEND copy_callers "[^${word}.>:]")
  endif()
  list(JOIN copy_callers "|" copy_callers)
  string(REGEX MATCHALL "(${copy_callers})copy(_file)?[ \t\n]*\\([^;]*" calls "${text}")
  foreach(hit IN LISTS calls)
    list(APPEND hits "${hit}")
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
