# Console refresh time and memory per line (a program printing figures; needs Qt, runs offscreen).
if(KESTRUN_WITH_QT)
  add_executable(bench_console ${CMAKE_CURRENT_LIST_DIR}/bench_console.cpp)
  target_link_libraries(bench_console PRIVATE kestrun_common kestrun_shell)
  set_target_properties(bench_console PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
