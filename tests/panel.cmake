# The settings panel on the real main window against the simulated box.
zv_add_test(tst_panel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel/tst_panel.cpp ${CMAKE_CURRENT_LIST_DIR}/panel/boxwindows.h
  LIBS zv_ui zv_sim)
