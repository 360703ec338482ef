# Plugging and pulling boxes end to end: real windows (offscreen), the bus-folder
# watcher on a temporary folder, simulated boxes on pseudo-terminals, the real port.
zv_add_test(tst_hotplug SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotplug/tst_hotplug.cpp LIBS zv_ui zv_sim)
# A hung handshake fails its case after two minutes instead of blocking the run.
set_property(TEST tst_hotplug APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=120000")
add_dependencies(tst_hotplug zuvanto-configurator)
