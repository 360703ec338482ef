# Tests of the serial link: the port layer runs on real pseudo-terminals.
zv_add_test(tst_device_core SOURCES device/tst_device_core.cpp LIBS zv_device)
zv_add_test(tst_device_comport
  SOURCES device/tst_device_comport.cpp device/ptypair.cpp device/ptypair.h
  LIBS zv_device)
zv_add_test(tst_device_replyreader
  SOURCES device/tst_device_replyreader.cpp device/ptypair.cpp device/ptypair.h
  LIBS zv_device)
# The box session against the simulated box, without any window.
zv_add_test(tst_boxsession SOURCES device/tst_boxsession.cpp LIBS zv_device zv_sim)

# Parsers of the box's bytes: header, reply lines, the firmware version.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/ZvFuzz.cmake)
zv_add_fuzz_target(fuzz_replyreader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device/fuzz_replyreader.cpp
          ${CMAKE_SOURCE_DIR}/device/replyreader.cpp
          ${CMAKE_SOURCE_DIR}/device/comport.h
  LIBS Qt6::Core Qt6::SerialPort
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/device/corpus/replyreader)
