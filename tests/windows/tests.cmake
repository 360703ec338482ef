# The test programs of the Windows build, run under Wine by scripts/test-windows.sh:
# those that need nothing but the program's own code, and the Windows back ends.
#
# Left out: the tests that drive the box simulator (pseudo-terminals), those built
# around Linux stand-ins (shell scripts as flasher or installer, zuvanto-box-sim beside
# the program, pwd.h) and those that run Linux tools as child processes (msgfmt,
# python3 for signing and serving releases): Wine starts a Unix program, but the
# process handle it returns never signals its end, so QProcess cannot wait for it.
#
# ctest runs a test through the emulator only when its command names the target, which
# zv_add_test does not; so the emulator comes as its wrapper.
set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
zv_add_test(tst_device_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/../device/tst_device_core.cpp LIBS zv_device WRAPPER ${wine})
zv_add_test(tst_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_windows.cpp
          ${CMAKE_SOURCE_DIR}/app/systemplatform_windows.cpp
  LIBS zv_discovery zv_firmware zv_webupdate Qt6::SerialPort shell32 ole32 wininet WRAPPER ${wine})

