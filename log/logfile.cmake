# The log file writer TLogFile, the date-time texts, file-age stamps and the log lines with their
# naming and renewal (PingLog).
target_sources(kestrun_log PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogDateTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileAge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PingLog.cpp)
