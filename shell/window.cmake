# The main window TfrmMain.
target_sources(kestrun_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Main.h
  ${CMAKE_CURRENT_LIST_DIR}/Main.cpp
)
