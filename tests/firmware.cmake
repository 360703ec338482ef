# Firmware images, the pseudo-terminal runner and the flasher.
zv_add_test(tst_imageselection SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_imageselection.cpp LIBS zv_firmware)
zv_add_test(tst_ptyrunner SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_ptyrunner.cpp LIBS zv_firmware)
zv_add_test(tst_flasher SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_flasher.cpp LIBS zv_firmware)
