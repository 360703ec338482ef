# The serial link of the main window end to end: real windows (offscreen), the real
# port layer on the simulated box's pseudo-terminal. One case runs the program itself.
zv_add_test(tst_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/link/tst_link.cpp LIBS zv_ui zv_sim)
add_dependencies(tst_link zuvanto-configurator)
# A hung handshake fails its case after two minutes instead of blocking the run.
set_property(TEST tst_link APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=120000")
# The German catalogue beside the program, for the status texts in German.
add_dependencies(tst_link catalogues)
