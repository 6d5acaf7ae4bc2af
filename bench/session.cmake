# Figures of the ping session: CPU of a 60-request loopback session, hard-stop latency during a
# delay and (as root, in a namespace of its own) during an unanswered echo. Not run by ctest.
add_executable(bench_session ${CMAKE_CURRENT_LIST_DIR}/bench_session.cpp)
target_link_libraries(bench_session PRIVATE kestrun_common kestrun_engine)
target_include_directories(bench_session PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/engine)
set_target_properties(bench_session PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
