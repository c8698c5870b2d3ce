# The code's map, docs/ARCHITECTURE.md, against the tree: every file it names by its full path
# is there, every platform:: name it gives is declared in the platform's headers, and it shows
# the road for writing a file: the platform's writers and where the hub's log is opened. Run as
#   cmake -DSOURCE=<source tree> -P ArchitectureMapTest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE)
  message(FATAL_ERROR "SOURCE must be set")
endif()

file(READ "${SOURCE}/docs/ARCHITECTURE.md" map)
set(failures "")

string(REGEX MATCHALL "(Client|DataCollectService|cmake|scripts)/[A-Za-z0-9_/.+-]+\\.(cpp|h|cmake|md)"
       paths "${map}")
list(REMOVE_DUPLICATES paths)
foreach(path IN LISTS paths)
  if(NOT EXISTS "${SOURCE}/${path}")
    string(APPEND failures "  names ${path}, which is not in the tree\n")
  endif()
endforeach()

file(GLOB_RECURSE headers "${SOURCE}/Client/Platform/*/include/platform/*.h")
set(declared "")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  string(APPEND declared "${text}")
endforeach()
string(REGEX MATCHALL "platform::[A-Za-z_][A-Za-z0-9_]*" names "${map}")
list(REMOVE_DUPLICATES names)
foreach(name IN LISTS names)
  string(REPLACE "platform::" "" bare "${name}")
  if(NOT declared MATCHES "[^A-Za-z0-9_]${bare}[^A-Za-z0-9_]")
    string(APPEND failures "  names ${name}, which no platform header declares\n")
  endif()
endforeach()

# The road for writing a file, found by its own name and not only through one program's save.
foreach(needed IN ITEMS "## Road 5: a file written safely" "`platform::ReplaceFile"
                        "`platform::FileReplacement`" "`platform::OpenLogForAppending`"
                        "Client/Main/MessageCenterService/server/PZmcsLogFile.cpp"
                        "`source_file_writers`")
  string(FIND "${map}" "${needed}" at)
  if(at EQUAL -1)
    string(APPEND failures "  does not name ${needed}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "docs/ARCHITECTURE.md:\n${failures}")
endif()
