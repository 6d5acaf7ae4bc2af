# The ping session: line texts and statistics, the session against test doubles, the retry timer.
kestrun_add_gtest(test_session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_session_lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_retry_timer.cpp
  LIBS kestrun_engine
  LABELS engine)
