# Firmware images, the pseudo-terminal runner and the flasher.
zv_add_test(tst_imageselection SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_imageselection.cpp LIBS zv_firmware)
zv_add_test(tst_ptyrunner SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_ptyrunner.cpp LIBS zv_firmware)
zv_add_test(tst_flasher SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_flasher.cpp LIBS zv_firmware)
zv_add_test(tst_imagecheck SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_imagecheck.cpp LIBS zv_firmware)
# The firmware offer and the flash procedure without windows.
zv_add_test(tst_firmwareoffer SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_firmwareoffer.cpp LIBS zv_firmware zv_sim)
zv_add_test(tst_flashprocedure SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_flashprocedure.cpp LIBS zv_firmware zv_sim)
add_dependencies(tst_flashprocedure zuvanto-flasher-sim)
# Its waits give up after a minute: four of them per case (tests/CMakeLists.txt).
set_property(TEST tst_flashprocedure APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=240000")
