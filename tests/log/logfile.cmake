kestrun_add_gtest(test_log_file
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_tlog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_log_datetime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_file_age.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_ping_log.cpp
  LIBS kestrun_log
  LABELS log)
