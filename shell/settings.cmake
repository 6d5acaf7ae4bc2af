# The settings layer and the choice of data directories: plain C++, no Qt. Shared by the window
# (settings file), the log (log directory) and the headless front-end.
set(KESTRUN_SETTINGS_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/CommaText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConfigIni.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DataDirs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/IniText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/IntegerText.cpp
  CACHE INTERNAL "Sources of kestrun_settings, also compiled into the fuzz targets")
add_library(kestrun_settings STATIC ${KESTRUN_SETTINGS_SOURCES})
target_include_directories(kestrun_settings PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestrun_settings PUBLIC kestrun_common)
