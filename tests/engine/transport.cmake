# Tests of the host look-up and the ICMP echo service.
include(${CMAKE_CURRENT_LIST_DIR}/../tools/echo_responder.cmake)
kestrun_add_gtest(test_icmp_packet SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_icmp_packet.cpp
  LIBS kestrun_engine LABELS engine)
