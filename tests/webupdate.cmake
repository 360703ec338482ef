# Web update: version file, time stamps, downloads against the local HTTPS release
# server (scripts/release-server, run with python3), installer verification.
zv_add_test(tst_versionfile SOURCES webupdate/tst_versionfile.cpp LIBS zv_webupdate)
zv_add_test(tst_timestamp SOURCES webupdate/tst_timestamp.cpp LIBS zv_webupdate)
zv_add_test(tst_downloader SOURCES webupdate/tst_downloader.cpp LIBS zv_webupdate)
zv_add_test(tst_updatecheck SOURCES webupdate/tst_updatecheck.cpp LIBS zv_webupdate)
if(NOT WIN32)
  # The same program without any network (a namespace of its own): the system's report.
  add_test(NAME tst_updatecheck_offline
    COMMAND unshare --net --map-root-user $<TARGET_FILE:tst_updatecheck> systemWithoutNetworkSaysNoConnection)
  set_tests_properties(tst_updatecheck_offline PROPERTIES
    ENVIRONMENT "ZV_NO_NETWORK=1;QT_QPA_PLATFORM=offscreen;ZV_TEST_PROGRAM_DIR=${ZV_PROGRAM_DIR};ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
endif()
