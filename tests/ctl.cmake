# zuvanto-ctl end to end: the real program as a child process against simulated boxes
# on a bus folder, and the dfu-programmer stand-in for its firmware update.
zv_add_test(tst_ctl SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl/tst_ctl.cpp LIBS zv_device zv_sim)
add_dependencies(tst_ctl zuvanto-ctl zuvanto-flasher-sim)
set_property(TEST tst_ctl APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=300000")

# The window and zuvanto-ctl judge each faulty box alike: the window as the program
# builds it, zuvanto-ctl as a child process, both on the same bus folder.
zv_add_test(tst_frontends SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl/tst_frontends.cpp LIBS zv_ui zv_sim)
add_dependencies(tst_frontends zuvanto-ctl)
set_property(TEST tst_frontends APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=600000")
