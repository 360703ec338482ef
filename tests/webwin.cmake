# The web update window on the real program windows (offscreen) against the local
# HTTPS release server (scripts/release-server, run with python3).
zv_add_test(tst_webwin SOURCES ${CMAKE_CURRENT_LIST_DIR}/webwin/tst_webwin.cpp LIBS zv_ui)
# Its waits give up after two minutes: four of them per case (tests/CMakeLists.txt).
set_property(TEST tst_webwin APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=480000")
