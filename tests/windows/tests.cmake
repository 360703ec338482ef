# The test programs of the Windows build, run under Wine by scripts/test-windows.sh:
# those that need nothing but the program's own code, the window tests on the
# offscreen platform, and the Windows back ends; the fuzz corpora are replayed as in
# the Linux build (tests/fuzz/targets.cmake). Their few cases that rest on Linux alone
# (FIFOs, /dev, a run as user "nobody", symbolic links, the box simulator, the demo,
# the python3 release script) skip themselves on Windows and say why.
#
# Left out:
# - tst_device_comport, tst_device_replyreader, tst_boxsession, tst_ptyrunner,
#   tst_flasher, tst_flashprocedure, tst_hotplug, tst_hotplugrules, tst_link,
#   tst_panel, tst_remote, tst_flashing, tst_flashwindows, tst_ctl, tst_boxsim: they
#   are built around the box simulator or pseudo-terminals, which Windows does not
#   have (the simulator library is not built for it).
# - tst_installerhandoff: its installers are shell scripts.
# - tst_bridge: it starts its boxes on the box simulator and Mosquitto, a Linux program,
#   as a child process it stops and starts again, which Wine cannot wait for (below).
#   scripts/test-windows.sh checks that zuvanto-ctl.exe has the bridge of the Linux
#   build; tst_bridgeparts (no child processes) runs here.
# - tst_moreader, tst_catalogues (msgfmt), tst_versionfile, tst_downloader,
#   tst_updatecheck, tst_webwin (python3 to sign and serve releases): they run Linux
#   tools as child processes. Wine starts a Unix program, but the process handle it
#   returns never signals its end, so QProcess cannot wait for it.
#
# ctest runs a test through the emulator only when its command names the target, which
# zv_add_test does not; so the emulator comes as its wrapper.
set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
set(tests ${CMAKE_CURRENT_LIST_DIR}/..)
zv_add_test(tst_device_core SOURCES ${tests}/device/tst_device_core.cpp LIBS zv_device WRAPPER ${wine})
zv_add_test(tst_settingsstore SOURCES ${tests}/base/tst_settingsstore.cpp LIBS zv_base WRAPPER ${wine})
zv_add_test(tst_mainwindow SOURCES ${tests}/ui/tst_mainwindow.cpp LIBS zv_program WRAPPER ${wine})
add_dependencies(tst_mainwindow catalogues)
zv_add_test(tst_language SOURCES ${tests}/ui/tst_language.cpp LIBS zv_ui WRAPPER ${wine})
add_dependencies(tst_language catalogues)
zv_add_test(tst_discovery SOURCES ${tests}/discovery/tst_discovery.cpp LIBS zv_discovery WRAPPER ${wine})
zv_add_test(tst_installcheck SOURCES ${tests}/packaging/tst_installcheck.cpp LIBS zv_program WRAPPER ${wine})
zv_add_test(tst_imageselection SOURCES ${tests}/firmware/tst_imageselection.cpp LIBS zv_firmware WRAPPER ${wine})
zv_add_test(tst_firmwareoffer SOURCES ${tests}/firmware/tst_firmwareoffer.cpp LIBS zv_firmware WRAPPER ${wine})
zv_add_test(tst_timestamp SOURCES ${tests}/webupdate/tst_timestamp.cpp LIBS zv_webupdate WRAPPER ${wine})
zv_add_test(tst_bridgeparts SOURCES ${tests}/bridge/tst_bridgeparts.cpp LIBS zv_bridge WRAPPER ${wine})
zv_add_test(tst_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_windows.cpp
          ${CMAKE_SOURCE_DIR}/program/systemplatform.cpp
          ${CMAKE_SOURCE_DIR}/program/systemplatform_windows.cpp
          ${CMAKE_SOURCE_DIR}/ui/systemdesktopopener_windows.cpp
          ${CMAKE_SOURCE_DIR}/ctl/signalnote_windows.cpp
  LIBS zv_discovery zv_firmware zv_webupdate Qt6::Gui Qt6::SerialPort shell32 ole32 wininet WRAPPER ${wine})
# The platform services are compiled in without the window library they sit beside.
target_include_directories(tst_windows PRIVATE
  ${CMAKE_SOURCE_DIR}/program ${CMAKE_SOURCE_DIR}/ctl ${CMAKE_SOURCE_DIR}/ui)
# It runs zuvanto-ctl.exe, in German too.
add_dependencies(tst_windows zuvanto-ctl catalogues)

# Not a test of its own: scripts/test-windows.sh runs it against the release server.
add_executable(download_check ${CMAKE_CURRENT_LIST_DIR}/download_check.cpp)
target_link_libraries(download_check PRIVATE zv_webupdate)
