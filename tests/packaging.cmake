# Installing: the files the program needs beside itself, how a verified web update is
# started, and the Debian package itself.
zv_add_test(tst_installcheck SOURCES packaging/tst_installcheck.cpp LIBS zv_program)
zv_add_test(tst_installerhandoff SOURCES webupdate/tst_installerhandoff.cpp LIBS zv_webupdate)

# Builds the .deb from this build and checks its files, the unpacked program and the
# validators' verdicts. Select it alone with `ctest -L package`.
add_test(NAME package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-package.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(package PROPERTIES LABELS package TIMEOUT 900
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=")

# The pictures of the windows must stay producible as the windows change: the tool
# behind scripts/screenshots runs every window on the simulated box and fails on any
# error report, a failed update or a window that does not appear.
foreach(lang de en)
  add_test(NAME screenshots_${lang}
           COMMAND $<TARGET_FILE:zv-screenshots> --language ${lang} --program-dir ${ZV_PROGRAM_DIR}
                   --out ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  set_tests_properties(screenshots_${lang} PROPERTIES LABELS package TIMEOUT 900
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=")
endforeach()
