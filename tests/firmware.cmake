# Firmware images, the pseudo-terminal runner and the flasher.
zv_add_test(tst_imageselection SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_imageselection.cpp LIBS zv_firmware)
zv_add_test(tst_ptyrunner SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_ptyrunner.cpp LIBS zv_firmware)
zv_add_test(tst_flasher SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/tst_flasher.cpp LIBS zv_firmware)

# Image names, the flasher's output and the terminal's bytes.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/ZvFuzz.cmake)
zv_add_fuzz_target(fuzz_firmware
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware/fuzz_firmware.cpp
  LIBS zv_firmware
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/firmware/corpus/firmware)
