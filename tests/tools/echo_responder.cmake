# The raw-socket echo responder shared by the engine's tests and the benchmarks. Either of them may
# be built without the other, so both include this and the guard makes the targets once.
include_guard(GLOBAL)
add_library(kestrun_echo_responder STATIC ${CMAKE_CURRENT_LIST_DIR}/echo_responder.cpp)
target_include_directories(kestrun_echo_responder PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrun_echo_responder PUBLIC kestrun_common kestrun_engine)

add_executable(kestrun-echo-responder ${CMAKE_CURRENT_LIST_DIR}/echo_responder_main.cpp)
target_link_libraries(kestrun-echo-responder PRIVATE kestrun_common kestrun_echo_responder)
set_target_properties(kestrun-echo-responder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
