# The test programs of the Windows build (scripts/test-windows.sh runs them under
# Wine): those that need no pseudo-terminal, no box simulator and no Linux program,
# and the Windows back ends themselves.
#
# ctest runs a test through the emulator only when its command names the target, which
# zv_add_test does not; so the emulator comes as its wrapper.
set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
zv_add_test(tst_device_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/../device/tst_device_core.cpp LIBS zv_device WRAPPER ${wine})
zv_add_test(tst_moreader SOURCES ${CMAKE_CURRENT_LIST_DIR}/../translation/tst_moreader.cpp LIBS zv_app WRAPPER ${wine})
zv_add_test(tst_catalogues SOURCES ${CMAKE_CURRENT_LIST_DIR}/../translation/tst_catalogues.cpp LIBS zv_app WRAPPER ${wine})
add_dependencies(tst_catalogues catalogues manuals)
zv_add_test(tst_timestamp SOURCES ${CMAKE_CURRENT_LIST_DIR}/../webupdate/tst_timestamp.cpp LIBS zv_webupdate WRAPPER ${wine})
zv_add_test(tst_versionfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/../webupdate/tst_versionfile.cpp LIBS zv_webupdate WRAPPER ${wine})
zv_add_test(tst_downloader SOURCES ${CMAKE_CURRENT_LIST_DIR}/../webupdate/tst_downloader.cpp LIBS zv_webupdate WRAPPER ${wine})
zv_add_test(tst_installerhandoff SOURCES ${CMAKE_CURRENT_LIST_DIR}/../webupdate/tst_installerhandoff.cpp LIBS zv_webupdate WRAPPER ${wine})
zv_add_test(tst_installcheck SOURCES ${CMAKE_CURRENT_LIST_DIR}/../packaging/tst_installcheck.cpp LIBS zv_app WRAPPER ${wine})
zv_add_test(tst_flasher SOURCES ${CMAKE_CURRENT_LIST_DIR}/../firmware/tst_flasher.cpp LIBS zv_firmware WRAPPER ${wine})
zv_add_test(tst_webwin SOURCES ${CMAKE_CURRENT_LIST_DIR}/../webwin/tst_webwin.cpp LIBS zv_ui WRAPPER ${wine})

zv_add_test(tst_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_windows.cpp
          ${CMAKE_SOURCE_DIR}/app/systemplatform.cpp ${CMAKE_SOURCE_DIR}/app/systemplatform_windows.cpp
  LIBS zv_discovery zv_firmware zv_webupdate Qt6::SerialPort shell32 ole32 wininet WRAPPER ${wine})
