# Installing: the files the program needs beside itself, how a verified web update is
# started, and the Debian package itself.
zv_add_test(tst_installcheck SOURCES packaging/tst_installcheck.cpp LIBS zv_app)
zv_add_test(tst_installerhandoff SOURCES webupdate/tst_installerhandoff.cpp LIBS zv_webupdate)

# Builds the .deb from this build and checks its files, the unpacked program and the
# validators' verdicts. Select it alone with `ctest -L package`.
add_test(NAME package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-package.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(package PROPERTIES LABELS package TIMEOUT 900
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=")
