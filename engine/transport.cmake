# Host look-up and the ICMP echo service.
target_sources(kestrun_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icmp_packet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icmp_echo.cpp)
