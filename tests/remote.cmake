# The remote window on the real windows against the simulated box.
zv_add_test(tst_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote/tst_remote.cpp
  LIBS zv_ui zv_sim)
# The German catalogue beside the program, for the window's translation.
add_dependencies(tst_remote catalogues)
