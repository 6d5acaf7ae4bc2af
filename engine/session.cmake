# The ping session, its worker component, the waits and the retry timer's one-shot logic.
target_sources(kestrun_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/waker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ping_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thPing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retry_timer.cpp)
