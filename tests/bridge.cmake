# The MQTT bridge end to end: zuvanto-ctl bridge as a child process against a real
# Mosquitto broker started by the test, simulated boxes on a bus folder, and a client
# playing Home Assistant.
pkg_check_modules(MOSQUITTO_TEST REQUIRED IMPORTED_TARGET libmosquitto)
add_library(zv_mqtttest STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bridge/mosquittobroker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge/mosquittobroker.h
  ${CMAKE_CURRENT_LIST_DIR}/bridge/mqtttestclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge/mqtttestclient.h)
target_include_directories(zv_mqtttest PUBLIC ${CMAKE_CURRENT_LIST_DIR}/bridge)
target_link_libraries(zv_mqtttest PUBLIC Qt6::Core Qt6::Network PkgConfig::MOSQUITTO_TEST)

zv_add_test(tst_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_bridge.cpp LIBS zv_sim zv_mqtttest)
add_dependencies(tst_bridge zuvanto-ctl)
# Bounds of 20 s in the waits (a reconnection takes a few seconds of back-off).
set_property(TEST tst_bridge APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=240000")

# The bridge's pure parts: configuration file, commands, discovery documents, box ids.
zv_add_test(tst_bridgeparts SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_bridgeparts.cpp LIBS zv_bridge)
