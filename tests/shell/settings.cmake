# The settings layer's tests: plain C++, run in every build, the sanitizer builds included.
kestrun_add_gtest(test_settings
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/test_integer_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_read_bool.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_comma_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_ini_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_config_ini.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_data_dirs.cpp
  LIBS kestrun_settings
  LABELS settings)
