# The simulated box and the flasher stand-in (the test runs both programs).
zv_add_test(tst_boxsim SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim/tst_boxsim.cpp LIBS zv_sim)
add_dependencies(tst_boxsim zuvanto-flasher-sim zuvanto-box-sim)
