# VANTREL_SANITIZE selects the sanitizers every target of the tree is built with:
#   address  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer, any
#            undefined behaviour aborting the program so a test fails on it
#   thread   ThreadSanitizer
# scripts/test builds such a second tree (build-asan/) beside the plain one.
set(VANTREL_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address or thread")
# VANTREL_FUZZ builds the libFuzzer targets of fuzz/ (clang only); every target of the tree is
# then instrumented for coverage so the fuzzer sees into the libraries it drives.
option(VANTREL_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

# Pointer overflow alone is recoverable so that scripts/ubsan.supp can name the one
# third-party place where it is known and harmless; UBSAN_OPTIONS=halt_on_error=1 (set by
# scripts/test and fuzz/run) still stops on every other report.
set(_vantrel_ub_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fsanitize-recover=pointer-overflow -fno-omit-frame-pointer)
set(_vantrel_san_flags "")
if(VANTREL_SANITIZE STREQUAL "address")
  list(APPEND _vantrel_san_flags ${_vantrel_ub_flags})
elseif(VANTREL_SANITIZE STREQUAL "thread")
  list(APPEND _vantrel_san_flags -fsanitize=thread)
elseif(VANTREL_SANITIZE)
  message(FATAL_ERROR "VANTREL_SANITIZE must be empty, address or thread, not ${VANTREL_SANITIZE}")
endif()

if(VANTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTREL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  list(APPEND _vantrel_san_flags -fsanitize=fuzzer-no-link)
  if(NOT VANTREL_SANITIZE)
    list(APPEND _vantrel_san_flags ${_vantrel_ub_flags})
  endif()
endif()

if(_vantrel_san_flags)
  add_compile_options(${_vantrel_san_flags})
  add_link_options(${_vantrel_san_flags})
endif()

# Called after every component is added. The book host calls the command module's classes
# through the module interface header only; the module (loaded with dlopen) keeps its type
# information hidden, so UBSan's vptr check would need typeinfo the host cannot link.
function(vantrel_sanitizer_exceptions)
  if(_vantrel_san_flags AND TARGET BookHost)
    target_compile_options(BookHost PRIVATE -fno-sanitize=vptr)
    target_link_options(BookHost PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()
