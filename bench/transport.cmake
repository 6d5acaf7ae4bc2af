# Benchmarks of the echo service: round-trip accuracy against the system ping, and hard-stop
# latency during an echo wait. Both need root (they make network namespaces); run by hand or by
# bench/run-all, never by ctest.
include(${CMAKE_CURRENT_LIST_DIR}/../tests/tools/echo_responder.cmake)

add_executable(bench_echo_rtt ${CMAKE_CURRENT_LIST_DIR}/bench_echo_rtt.cpp)
target_link_libraries(bench_echo_rtt PRIVATE kestrun_common kestrun_engine)
target_include_directories(bench_echo_rtt PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../tests/engine)
target_compile_definitions(bench_echo_rtt PRIVATE KESTRUN_ECHO_RESPONDER="$<TARGET_FILE:kestrun-echo-responder>")
add_dependencies(bench_echo_rtt kestrun-echo-responder)

add_executable(bench_echo_hard_stop ${CMAKE_CURRENT_LIST_DIR}/bench_echo_hard_stop.cpp)
target_link_libraries(bench_echo_hard_stop PRIVATE kestrun_common kestrun_engine)
target_include_directories(bench_echo_hard_stop PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../tests/engine)

set_target_properties(bench_echo_rtt bench_echo_hard_stop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
