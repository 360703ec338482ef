# The program as a screen reader and a keyboard user meet it, through the real
# accessibility bus: a private X server, session bus and AT-SPI registry, the program
# on the simulated box. Skipped, with the reason, where those cannot be had.
add_test(NAME accessibility
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/accessibility/run-accessibility-check.sh ${ZV_PROGRAM_DIR})
set_tests_properties(accessibility PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "QT_QPA_PLATFORMTHEME=")
