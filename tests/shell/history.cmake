# The history window, its timeline and the outage alerts (offscreen).
kestrun_add_gtest(test_latency_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_latency_timeline.cpp
  LIBS kestrun_shell Qt6::Test)
kestrun_add_gtest(test_outage_alert SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_outage_alert.cpp LIBS kestrun_shell)
kestrun_add_gtest(test_history_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history_window.cpp
  LIBS kestrun_shell Qt6::Test)
# Runs a dbus-daemon of its own with a stand-in notification service.
kestrun_add_gtest(test_outage_dbus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_outage_dbus.cpp
  LIBS kestrun_shell Qt6::Test Qt6::DBus)
set_target_properties(test_outage_dbus PROPERTIES AUTOMOC ON)
set_tests_properties(test_latency_timeline test_outage_alert test_history_window test_outage_dbus
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Shows the history window over a made-up run and saves it as PNG.
add_executable(kestrun_history_shot ${CMAKE_CURRENT_LIST_DIR}/history_shot.cpp)
target_link_libraries(kestrun_history_shot PRIVATE kestrun_common kestrun_shell)
set_target_properties(kestrun_history_shot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kestrun_add_gtest(test_history_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history_data.cpp LIBS kestrun_shell)
set_tests_properties(test_history_data PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
