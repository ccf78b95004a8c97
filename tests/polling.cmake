# Cyclic polling with the timer driven by hand.
add_executable(polling_cycle_test ${CMAKE_CURRENT_SOURCE_DIR}/polling_cycle.cpp)
target_link_libraries(polling_cycle_test PRIVATE rn_app rn_testsupport)
add_test(NAME polling_cycle COMMAND polling_cycle_test)

# Polling through the window: message boxes, port actions, configuration commands meanwhile.
add_executable(polling_window_test ${CMAKE_CURRENT_SOURCE_DIR}/polling_window.cpp)
target_link_libraries(polling_window_test PRIVATE rn_app rn_testsupport)
add_test(NAME polling_window COMMAND polling_window_test)
