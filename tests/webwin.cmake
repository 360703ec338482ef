# The web update window on the real program windows (offscreen) against the local
# HTTPS release server (scripts/release-server, run with python3).
zv_add_test(tst_webwin SOURCES ${CMAKE_CURRENT_LIST_DIR}/webwin/tst_webwin.cpp LIBS zv_ui)
