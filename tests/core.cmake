# The box services every front end stands on, on a bus folder with simulated boxes.
zv_add_test(tst_boxservices SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/tst_boxservices.cpp LIBS zv_core zv_sim)
set_property(TEST tst_boxservices APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=240000")
