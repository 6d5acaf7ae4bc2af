# Fuzz target of the log reader: a log file is outside bytes (anyone may edit or cut one short).
# Like the other targets: clang only, the reader compiled again with coverage, a short bounded run
# from the committed seeds as a ctest test.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  enable_testing()
  set(kestrun_history_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)

  add_library(kestrun_history_fuzzed OBJECT
    ${CMAKE_SOURCE_DIR}/history/history_store.cpp
    ${CMAKE_SOURCE_DIR}/history/statistics.cpp
    ${CMAKE_SOURCE_DIR}/history/log_reader.cpp
    ${CMAKE_SOURCE_DIR}/log/LogDateTime.cpp
    ${CMAKE_SOURCE_DIR}/log/TLog.cpp)
  target_include_directories(kestrun_history_fuzzed PUBLIC ${CMAKE_SOURCE_DIR}/history ${CMAKE_SOURCE_DIR}/log)
  target_link_libraries(kestrun_history_fuzzed PUBLIC kestrun_common Threads::Threads)
  target_compile_options(kestrun_history_fuzzed PRIVATE -fsanitize=fuzzer-no-link ${kestrun_history_sanitizers})

  set(target log_reader_fuzz)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE kestrun_history_fuzzed)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${kestrun_history_sanitizers})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer ${kestrun_history_sanitizers})
  add_test(NAME fuzz_${target}
    COMMAND ${target} -max_total_time=15 -runs=50000000 -max_len=4096 -timeout=10
            -artifact_prefix=${work}/artifacts/ ${work}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}
    WORKING_DIRECTORY ${work})
  set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 180)
else()
  message(STATUS "Log reader fuzz target skipped: libFuzzer needs clang")
endif()
