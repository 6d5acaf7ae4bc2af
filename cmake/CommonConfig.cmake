# One place for the language level, warnings and definitions of every Kestrun target.
add_library(kestrun_common INTERFACE)
# One include root: an include names the layer it comes from ("log/TLog.h", "shell/tray/TrayIndicator.h").
# What a layer may include is checked by tools/check-layers.sh (the ctest test layer_rules).
target_include_directories(kestrun_common INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(kestrun_common INTERFACE cxx_std_20)
target_compile_options(kestrun_common INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(kestrun_common INTERFACE _GNU_SOURCE)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

find_package(Threads REQUIRED)

# kestrun_fuzz_instrument(target)
# In the fuzz build a plain C++ library carries libFuzzer's coverage instrumentation and the
# sanitizers, so the fuzz targets that link it see into it, and a file added to the library is
# fuzzed with it. Whatever else links it there (the headless front-end) links the sanitizer
# runtimes, which also answer the coverage hooks. Elsewhere it does nothing.
function(kestrun_fuzz_instrument target)
  if(KESTRUN_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link ${KESTRUN_FUZZ_SANITIZERS})
    target_link_options(${target} INTERFACE ${KESTRUN_FUZZ_SANITIZERS})
  endif()
endfunction()

# kestrun_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One test binary, run by ctest as one test.
function(kestrun_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kestrun_common ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
