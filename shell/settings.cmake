# Placeholder until the settings layer lands; its owner replaces this file.
add_library(kestrun_settings INTERFACE)
target_include_directories(kestrun_settings INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestrun_settings INTERFACE kestrun_common)
