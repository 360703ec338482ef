# The firmware windows and the flashing procedure end to end: real windows (offscreen),
# the simulated box on a bus folder and the dfu-programmer stand-in as a real child process.
set(flash_rig ${CMAKE_CURRENT_LIST_DIR}/flash/flashrig.cpp ${CMAKE_CURRENT_LIST_DIR}/flash/flashrig.h)
zv_add_test(tst_flashwindows SOURCES ${CMAKE_CURRENT_LIST_DIR}/flash/tst_flashwindows.cpp ${flash_rig}
  LIBS zv_ui zv_sim)
zv_add_test(tst_flashing SOURCES ${CMAKE_CURRENT_LIST_DIR}/flash/tst_flashing.cpp ${flash_rig}
  LIBS zv_ui zv_sim)
add_dependencies(tst_flashing zuvanto-flasher-sim)
add_dependencies(tst_flashwindows zuvanto-flasher-sim catalogues)
# A hung procedure fails its case (its waits give up after a minute, flashrig.h) instead
# of blocking the run: four such waits per case (tests/CMakeLists.txt).
set_property(TEST tst_flashing tst_flashwindows APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=240000")
