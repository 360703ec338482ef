zv_add_test(tst_settingsstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_settingsstore.cpp LIBS zv_app)
zv_add_test(tst_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_mainwindow.cpp LIBS zv_ui)
zv_add_test(tst_language SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_language.cpp LIBS zv_ui zv_sim)
add_dependencies(tst_mainwindow zuvanto-configurator catalogues)

# The settings file: any bytes read, a write changes one line and reads back.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/ZvFuzz.cmake)
zv_add_fuzz_target(fuzz_settingsstore
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/fuzz_settingsstore.cpp
  LIBS zv_app
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/app/corpus/settingsstore)
