# The outside libraries, found here once for every component, which link only the imported
# targets (and the few include variables) made here. A required one that is missing stops the
# configure step with its name, before anything is built.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(X11 REQUIRED)
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(RapidJSON REQUIRED)
# Debian's RapidJSON package sets only a variable; its headers as a target, read as system ones.
add_library(vantrel::rapidjson INTERFACE IMPORTED GLOBAL)
set_target_properties(vantrel::rapidjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")
find_package(Boost REQUIRED COMPONENTS system thread chrono)
find_package(Poco REQUIRED COMPONENTS Foundation Net JSON)
find_package(OpenSSL REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
# The logger's bench compares itself with spdlog.
find_package(spdlog CONFIG REQUIRED)
# MP3 (no pkg-config file in Debian): LAME's encoder and its hip decoder, for the platform's
# sound codec and Brenmo.
find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
# libyuv (no pkg-config file in Debian either), which Snapview's bench compares itself with.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)

# Libraries found through pkg-config, as imported targets every component can link.
# (Debian's libzip CMake package refers to tools it does not ship, so libzip comes from here.)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET GLOBAL tinyxml)
add_library(vantrel::zip ALIAS PkgConfig::LIBZIP)
add_library(vantrel::tinyxml ALIAS PkgConfig::TINYXML)
# The platform layer's drawing and text (Cairo, Pango), the X11 presenter's extensions (XShm,
# shape, XRandR, XFixes) and XTest; its sound server client (PulseAudio, which PipeWire also serves);
# GTK 3 for the file chooser program alone.
pkg_check_modules(DISPLAY_LIBS REQUIRED IMPORTED_TARGET GLOBAL pangocairo cairo xext xrandr xtst xfixes)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET GLOBAL libcjson)
pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET GLOBAL espeak-ng)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET GLOBAL samplerate)
pkg_check_modules(SOUNDTOUCH REQUIRED IMPORTED_TARGET GLOBAL soundtouch)
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET GLOBAL xtst)
# What the tests read back of the server: which windows it was told to paint (XDamage).
pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET GLOBAL xdamage)
pkg_check_modules(GRABFRAME_XTEST REQUIRED IMPORTED_TARGET GLOBAL xtst)
pkg_check_modules(HOVERBAR_X REQUIRED IMPORTED_TARGET GLOBAL xtst xrandr)
pkg_check_modules(SENDLING_ZMQ REQUIRED IMPORTED_TARGET GLOBAL libzmq)
pkg_check_modules(PZTRAY_GLOG REQUIRED IMPORTED_TARGET GLOBAL libglog)
pkg_check_modules(EVENTWELL_JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
pkg_check_modules(EVENTWELL_GLOG REQUIRED IMPORTED_TARGET GLOBAL libglog)
pkg_check_modules(EVENTWELL_THRIFT REQUIRED IMPORTED_TARGET GLOBAL thrift)
if(VANTREL_FUZZ)
  pkg_check_modules(FUZZ_JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
endif()
