# The console pane, the index of its lines, and the refresh message.
target_sources(kestrun_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleIndex.h
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleView.h
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PingRefresh.h)
