# The remote window on the real windows against the simulated box.
zv_add_test(tst_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote/tst_remote.cpp ${CMAKE_CURRENT_LIST_DIR}/panel/boxwindows.h
  LIBS zv_ui zv_sim)
