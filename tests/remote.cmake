# The remote window on the real windows against the simulated box.
zv_add_test(tst_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote/tst_remote.cpp
  LIBS zv_ui zv_sim)
# The German catalogue beside the program, for the window's translation.
add_dependencies(tst_remote catalogues)
# The same program at scale 2 on a 1024x768 screen, for the window on a small screen.
add_test(NAME tst_remote_scale2 COMMAND tst_remote smallScreenAtScaleTwoCutsNothingAtTheRightEdge)
set_tests_properties(tst_remote_scale2 PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/fixtures/screen-1024x768.json;QT_SCALE_FACTOR=2;QT_QPA_PLATFORMTHEME=;ZV_TEST_PROGRAM_DIR=${ZV_PROGRAM_DIR};ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  TIMEOUT 300)
