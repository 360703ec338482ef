# The settings panel on the real main window against the simulated box.
zv_add_test(tst_panel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel/tst_panel.cpp
  LIBS zv_ui zv_sim)
