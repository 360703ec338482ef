zv_add_test(tst_settingsstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_settingsstore.cpp LIBS zv_base)
zv_add_test(tst_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_mainwindow.cpp LIBS zv_program)
zv_add_test(tst_language SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_language.cpp LIBS zv_ui zv_sim)
add_dependencies(tst_mainwindow zuvanto-configurator catalogues)
