# Fuzz target of the echo service's packet readers (what a ping socket or a raw socket hands back
# is outside bytes). Like the settings targets: clang only, the readers compiled again with
# coverage, a short bounded run from the committed seeds as a ctest test.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  enable_testing()
  set(kestrun_echo_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)

  add_library(kestrun_packets_fuzzed OBJECT
    ${CMAKE_SOURCE_DIR}/engine/icmp_packet.cpp
    ${CMAKE_SOURCE_DIR}/engine/ipv4.cpp
    ${CMAKE_SOURCE_DIR}/engine/ip_address.cpp)
  target_include_directories(kestrun_packets_fuzzed PUBLIC ${CMAKE_SOURCE_DIR}/engine)
  target_link_libraries(kestrun_packets_fuzzed PUBLIC kestrun_common)
  target_compile_options(kestrun_packets_fuzzed PRIVATE -fsanitize=fuzzer-no-link ${kestrun_echo_sanitizers})

  set(target echo_reply_fuzz)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE kestrun_packets_fuzzed)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${kestrun_echo_sanitizers})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer ${kestrun_echo_sanitizers})
  add_test(NAME fuzz_${target}
    COMMAND ${target} -max_total_time=15 -runs=50000000 -max_len=4096 -timeout=10
            -artifact_prefix=${work}/artifacts/ ${work}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}
    WORKING_DIRECTORY ${work})
  set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 180)
else()
  message(STATUS "Echo reply fuzz target skipped: libFuzzer needs clang")
endif()
