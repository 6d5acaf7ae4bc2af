# The window's own small widgets.
target_sources(kestrun_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Spinner.h
  ${CMAKE_CURRENT_LIST_DIR}/Spinner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NumericEdit.h
  ${CMAKE_CURRENT_LIST_DIR}/NumericEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostComboBox.h
  ${CMAKE_CURRENT_LIST_DIR}/HostComboBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkLabel.h
  ${CMAKE_CURRENT_LIST_DIR}/LinkLabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CheckControls.h
  ${CMAKE_CURRENT_LIST_DIR}/CheckControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GroupBox.h
  ${CMAKE_CURRENT_LIST_DIR}/GroupBox.cpp
)
