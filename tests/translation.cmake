# The translation layer: the MO reader and translator, the shipped catalogues, the
# text collection script and the manuals.
zv_add_test(tst_moreader SOURCES ${CMAKE_CURRENT_LIST_DIR}/translation/tst_moreader.cpp LIBS zv_language)
zv_add_test(tst_catalogues SOURCES ${CMAKE_CURRENT_LIST_DIR}/translation/tst_catalogues.cpp LIBS zv_language)
# It checks the catalogues and manuals the build puts beside the program.
add_dependencies(tst_catalogues catalogues manuals)
