# Fuzz targets of the settings layer: the INI text, the host list's comma text and ReadInteger's
# parser. libFuzzer needs clang. The library's sources are compiled again here with coverage
# instrumentation, so the fuzzer sees into them; kestrun_settings itself stays uninstrumented.
# Each target is also a ctest test: a short bounded run from its committed seeds, with new
# inputs and any crash written into the build folder, never into the source tree.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The top level enables testing for the fuzz build; this also lets `ctest --test-dir
  # <build>/fuzz` run these targets on their own.
  enable_testing()
  set(kestrun_settings_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)

  add_library(kestrun_settings_fuzzed OBJECT ${KESTRUN_SETTINGS_SOURCES})
  target_include_directories(kestrun_settings_fuzzed PUBLIC ${CMAKE_SOURCE_DIR}/shell)
  target_link_libraries(kestrun_settings_fuzzed PUBLIC kestrun_common)
  target_compile_options(kestrun_settings_fuzzed PRIVATE -fsanitize=fuzzer-no-link ${kestrun_settings_sanitizers})

  foreach(part ini comma integer)
    set(target settings_${part}_fuzz)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${target})
    file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp)
    target_link_libraries(${target} PRIVATE kestrun_settings_fuzzed)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${kestrun_settings_sanitizers})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer ${kestrun_settings_sanitizers})
    add_test(NAME fuzz_${target}
      COMMAND ${target} -max_total_time=15 -runs=50000000 -max_len=4096 -timeout=10
              -artifact_prefix=${work}/artifacts/ ${work}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}
      WORKING_DIRECTORY ${work})
    set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 180)
  endforeach()
else()
  message(STATUS "Settings fuzz targets skipped: libFuzzer needs clang")
endif()
