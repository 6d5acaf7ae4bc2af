kestrun_add_gtest(test_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console.cpp LIBS kestrun_shell Qt6::Test)
set_tests_properties(test_console PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# The index runs without a widget or an application object.
kestrun_add_gtest(test_console_index SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console_index.cpp LIBS kestrun_shell)
