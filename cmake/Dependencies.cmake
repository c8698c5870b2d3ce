# The outside libraries, found here once for every component, which link only the imported
# targets (and the few include variables) made here. A required one that is missing stops the
# configure step with its name, before anything is built.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(X11 REQUIRED)
# The presenter's extensions (XShm and shape in Xext, XRandR, XFixes for the compositor's
# selection), XTest, which the key injector and the display tests use, and XDamage, with which
# the tests see what was painted: one imported target each, from FindX11.
foreach(extension Xext Xrandr Xfixes Xtst Xdamage)
  if(NOT TARGET X11::${extension})
    message(FATAL_ERROR "X11 extension library ${extension} not found: run scripts/install-deps")
  endif()
endforeach()
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(SQLite3 REQUIRED)
# FreeType, through which the handwriting benches trace strokes from a font's glyphs.
find_package(Freetype REQUIRED)
find_package(RapidJSON REQUIRED)
# Debian's RapidJSON package sets only a variable; its headers as a target, read as system ones.
add_library(vantrel::rapidjson INTERFACE IMPORTED GLOBAL)
set_target_properties(vantrel::rapidjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")
find_package(Boost REQUIRED COMPONENTS system thread chrono)
find_package(Poco REQUIRED COMPONENTS Foundation Net JSON)
find_package(OpenSSL REQUIRED)
# JsonCpp as JsonCpp::JsonCpp, for every component that reads JSON with it.
find_package(jsoncpp CONFIG REQUIRED)
# MP3 (no pkg-config file in Debian): LAME's encoder and its hip decoder, for the platform's
# sound codec and Brenmo.
find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
# The browser add-ons build against node's own headers (the nodejs package, else libnode-dev).
find_path(VANTREL_NODE_INCLUDE_DIR node_api.h
  PATHS /usr/include/node /usr/local/include/node NO_DEFAULT_PATH REQUIRED
  DOC "Node.js headers (the nodejs package, else Debian's libnode-dev)")

# What two benches compare themselves with; the suite loads none of it, so a build without
# those benches (-DVANTREL_BENCH_PEERS=OFF) needs none of it.
option(VANTREL_BENCH_PEERS "Build the benches that compare with spdlog and libyuv" ON)
if(VANTREL_BENCH_PEERS)
  # The logger's bench compares itself with spdlog.
  find_package(spdlog CONFIG REQUIRED)
  # libyuv (no pkg-config file in Debian), which Snapview's bench compares itself with.
  find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(LIBYUV_LIBRARY yuv REQUIRED)
endif()

# Libraries found through pkg-config, as imported targets every component can link.
# (Debian's libzip CMake package refers to tools it does not ship, so libzip comes from here.)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET GLOBAL tinyxml)
add_library(vantrel::zip ALIAS PkgConfig::LIBZIP)
add_library(vantrel::tinyxml ALIAS PkgConfig::TINYXML)
# The platform layer's drawing and text (Cairo, Pango); its sound server client (PulseAudio,
# which PipeWire also serves); GTK 3 for the file chooser program alone.
pkg_check_modules(DISPLAY_LIBS REQUIRED IMPORTED_TARGET GLOBAL pangocairo cairo)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET GLOBAL libcjson)
pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET GLOBAL espeak-ng)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET GLOBAL samplerate)
pkg_check_modules(SOUNDTOUCH REQUIRED IMPORTED_TARGET GLOBAL soundtouch)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET GLOBAL libzmq)
pkg_check_modules(GLOG REQUIRED IMPORTED_TARGET GLOBAL libglog)
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET GLOBAL thrift)
