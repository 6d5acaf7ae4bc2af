# The history window, its timeline, the outage alerts and the tray's status line.
find_package(Qt6 REQUIRED COMPONENTS DBus Concurrent)
target_sources(kestrun_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TimelineSource.h
  ${CMAKE_CURRENT_LIST_DIR}/LatencyTimeline.h
  ${CMAKE_CURRENT_LIST_DIR}/LatencyTimeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryData.h
  ${CMAKE_CURRENT_LIST_DIR}/HistoryData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/HistoryWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryHub.h
  ${CMAKE_CURRENT_LIST_DIR}/HistoryHub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutageAlert.h
  ${CMAKE_CURRENT_LIST_DIR}/OutageAlert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrayStatusLine.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayStatusLine.cpp
)
target_link_libraries(kestrun_shell PUBLIC kestrun_history Qt6::DBus Qt6::Concurrent)
