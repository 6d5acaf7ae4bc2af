# The session transcript shared by the session worker and the window.
target_sources(kestrun_log PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PingLines.cpp)
