if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_window.cpp)
  kestrun_add_gtest(test_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window.cpp LIBS kestrun_shell Qt6::Test)
  set_tests_properties(test_window PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

# Shows the window and saves it as PNG (see window_screenshot.sh, which runs it under Xvfb).
add_executable(kestrun_window_shot ${CMAKE_CURRENT_LIST_DIR}/window_shot.cpp)
target_link_libraries(kestrun_window_shot PRIVATE kestrun_common kestrun_shell)
set_target_properties(kestrun_window_shot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

kestrun_add_gtest(test_window_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_session.cpp LIBS kestrun_shell Qt6::Test)
set_tests_properties(test_window_session PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
