kestrun_add_gtest(test_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console.cpp LIBS kestrun_shell Qt6::Test)
set_tests_properties(test_console PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
