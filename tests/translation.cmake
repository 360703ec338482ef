# The translation layer: the MO reader and translator, the shipped catalogues, the
# text collection script and the manuals.
zv_add_test(tst_moreader SOURCES ${CMAKE_CURRENT_LIST_DIR}/translation/tst_moreader.cpp LIBS zv_app)
zv_add_test(tst_catalogues SOURCES ${CMAKE_CURRENT_LIST_DIR}/translation/tst_catalogues.cpp LIBS zv_app)
# It checks the catalogues and manuals the build puts beside the program.
add_dependencies(tst_catalogues catalogues manuals)

# The reader is a parser of outside input: a fuzz target, replayed by ctest.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/ZvFuzz.cmake)
zv_add_fuzz_target(fuzz_moreader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_moreader.cpp ${CMAKE_SOURCE_DIR}/app/moreader.cpp
  LIBS Qt6::Core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/moreader)
