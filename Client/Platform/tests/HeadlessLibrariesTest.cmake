# The headless parts of the suite load no part of the desktop stack: run as
#   cmake -DLDD=<ldd> -DFILES=<file;...> [-DSOUND_FILES=<file;...>] -P HeadlessLibrariesTest.cmake
# and it fails naming each file and the library that ldd shows it would load. FILES load no
# part of the desktop and no sound or picture library; SOUND_FILES (sound, recording, MP3)
# load the media library and X11 with the PulseAudio client library, never the window
# library, Cairo, Pango or GLib.
cmake_minimum_required(VERSION 3.25)
if(NOT LDD OR (NOT FILES AND NOT SOUND_FILES))
  message(FATAL_ERROR "LDD and FILES or SOUND_FILES must be set")
endif()

# X11 and its extensions (libX11, libXext, ...) with xcb under them.
set(x11 "libX[A-Za-z0-9]*|libxcb[-a-z0-9]*")
# The window library, Cairo, Pango, GLib and its object system.
set(drawing "libplatform_ui|libcairo[-a-z0-9]*|libpango[-a-z0-9]*|libglib-[.0-9]*|libgobject-[.0-9]*|libgio-[.0-9]*")
# The media library and what it loads: PulseAudio, LAME, JPEG, PNG.
set(media "libplatform_media|libpulse[-a-z0-9]*|libmp3lame|libjpeg|libpng[0-9]*")

set(failures "")
function(check file pattern)
  if(NOT EXISTS "${file}")
    string(APPEND failures "${file}: not built\n")
    set(failures "${failures}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND "${LDD}" "${file}" OUTPUT_VARIABLE loaded ERROR_VARIABLE loaded
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    string(APPEND failures "${file}: ldd failed:\n${loaded}\n")
    set(failures "${failures}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCHALL "(${pattern})\\.so[.0-9]*" found "${loaded}")
  list(REMOVE_DUPLICATES found)
  foreach(library IN LISTS found)
    string(APPEND failures "${file} loads ${library}\n")
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(file IN LISTS FILES)
  check("${file}" "${x11}|${drawing}|${media}")
endforeach()
foreach(file IN LISTS SOUND_FILES)
  check("${file}" "${drawing}")
endforeach()
if(failures)
  message(FATAL_ERROR "Headless files that load more than they need:\n${failures}")
endif()
