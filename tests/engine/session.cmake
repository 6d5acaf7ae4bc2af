# The ping session: line texts and statistics, the session against test doubles, the retry timer.
kestrun_add_gtest(test_session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_session_lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_retry_timer.cpp
  LIBS kestrun_engine
  LABELS engine)

# The session over the real look-up and echo service (loopback, and namespaces when root).
kestrun_add_gtest(test_session_real
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session_real.cpp
  LIBS kestrun_engine
  LABELS engine)

# The headless front-end, run as a program.
if(TARGET kestrun-cli)
  kestrun_add_gtest(test_session_cli
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session_cli.cpp
    LABELS engine)
  target_compile_definitions(test_session_cli PRIVATE KESTRUN_CLI_PATH="$<TARGET_FILE:kestrun-cli>")
  add_dependencies(test_session_cli kestrun-cli)
endif()
