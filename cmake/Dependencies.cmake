# Libraries found through pkg-config, as imported targets every component can link.
# (Debian's libzip CMake package refers to tools it does not ship, so libzip comes from here.)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET GLOBAL tinyxml)
add_library(vantrel::zip ALIAS PkgConfig::LIBZIP)
add_library(vantrel::tinyxml ALIAS PkgConfig::TINYXML)
