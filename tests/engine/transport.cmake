# Tests of the host look-up and the ICMP echo service.
kestrun_add_gtest(test_icmp_packet SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_icmp_packet.cpp
  LIBS kestrun_engine LABELS engine)
kestrun_add_gtest(test_icmp_echo SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_icmp_echo.cpp
  LIBS kestrun_engine kestrun_echo_responder LABELS engine)
target_include_directories(test_icmp_echo PRIVATE ${CMAKE_CURRENT_LIST_DIR})
kestrun_add_gtest(test_resolver SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resolver.cpp
  LIBS kestrun_engine LABELS engine)
target_include_directories(test_resolver PRIVATE ${CMAKE_CURRENT_LIST_DIR})
