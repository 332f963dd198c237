# Builds that look for faults: the sanitizers for everything (the tool, its
# libraries and the tests), and the libFuzzer targets in fuzz/.
#
#   -DDUDOZIVO_SANITIZE=address,undefined   any list that -fsanitize= takes
#   -DDUDOZIVO_FUZZ=ON                      clang++ only; implies address,undefined
#
# A sanitizer finding stops the program at once (no recovery), so a test that
# runs into one fails.

set(DUDOZIVO_SANITIZE "" CACHE STRING
    "Build everything with these sanitizers, as for -fsanitize= (e.g. address,undefined)")
option(DUDOZIVO_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang++)" OFF)

if(DUDOZIVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR
      "DUDOZIVO_FUZZ needs clang++ for libFuzzer, but the C++ compiler is "
      "${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}). Configure a fresh build "
      "directory with CXX=clang++, e.g.: cmake --preset fuzz")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] DUDOZIVO_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT DUDOZIVO_HAVE_LIBFUZZER)
    message(FATAL_ERROR
      "clang++ cannot link with -fsanitize=fuzzer: its runtime is missing "
      "(on Debian install libclang-rt-dev, or the libclang-rt-NN-dev that matches clang++ NN)")
  endif()
  if(DUDOZIVO_SANITIZE STREQUAL "")
    set(DUDOZIVO_SANITIZE "address,undefined")
  endif()
endif()

if(NOT DUDOZIVO_SANITIZE STREQUAL "")
  if(MSVC)
    message(FATAL_ERROR "DUDOZIVO_SANITIZE is for g++ and clang++")
  endif()
  # Fuzzing wants coverage feedback from every library, not only from the
  # fuzz targets themselves.
  set(dudozivo_sanitize_compile "${DUDOZIVO_SANITIZE}")
  if(DUDOZIVO_FUZZ)
    set(dudozivo_sanitize_compile "fuzzer-no-link,${DUDOZIVO_SANITIZE}")
  endif()
  add_compile_options(-fsanitize=${dudozivo_sanitize_compile} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${DUDOZIVO_SANITIZE})
  message(STATUS "dudozivo: building with -fsanitize=${dudozivo_sanitize_compile}")
endif()
