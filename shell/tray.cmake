target_sources(kestrun_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TrayIndicator.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayIndicator.cpp
  ${CMAKE_SOURCE_DIR}/resources/resources.qrc
)
