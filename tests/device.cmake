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
