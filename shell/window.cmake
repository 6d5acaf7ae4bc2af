# The main window TfrmMain: the window itself, its layout, its enabling rules, and the bridge that
# owns its session.
target_sources(kestrun_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Main.h
  ${CMAKE_CURRENT_LIST_DIR}/Main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionBridge.h
  ${CMAKE_CURRENT_LIST_DIR}/SessionBridge.cpp
)
