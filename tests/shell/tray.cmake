kestrun_add_gtest(test_tray SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tray.cpp LIBS kestrun_shell Qt6::Test)
set_tests_properties(test_tray PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
