kestrun_add_gtest(test_widgets SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_widgets.cpp LIBS kestrun_shell Qt6::Test)
set_tests_properties(test_widgets PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
