# The headless parts of the suite load no part of the desktop stack: run as
#   cmake -DLDD=<ldd> -DFILES=<file;file;...> -P HeadlessLibrariesTest.cmake
# and it fails naming each file and the desktop library that ldd shows it would load.
cmake_minimum_required(VERSION 3.25)
if(NOT LDD OR NOT FILES)
  message(FATAL_ERROR "LDD and FILES must be set")
endif()

# X11 and its extensions (libX11, libXext, ...) with xcb under them, Cairo, Pango, GLib and
# its object system, and LAME.
set(desktop "(libX[A-Za-z0-9]*|libxcb[-a-z0-9]*|libcairo[-a-z0-9]*|libpango[-a-z0-9]*|libglib-[.0-9]*|libgobject-[.0-9]*|libgio-[.0-9]*|libmp3lame)\\.so[.0-9]*")

set(failures "")
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    string(APPEND failures "${file}: not built\n")
    continue()
  endif()
  execute_process(COMMAND "${LDD}" "${file}" OUTPUT_VARIABLE loaded ERROR_VARIABLE loaded
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    string(APPEND failures "${file}: ldd failed:\n${loaded}\n")
    continue()
  endif()
  string(REGEX MATCHALL "${desktop}" found "${loaded}")
  list(REMOVE_DUPLICATES found)
  foreach(library IN LISTS found)
    string(APPEND failures "${file} loads ${library}\n")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Headless files that load the desktop stack:\n${failures}")
endif()
