kestrun_add_gtest(test_transcript SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_transcript.cpp LIBS kestrun_log)
