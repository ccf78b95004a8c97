# The simulated sensor: its protocol logic, and the program on its own pseudo-terminal.
add_executable(sim_sensor_test sim_sensor.cpp)
target_link_libraries(sim_sensor_test PRIVATE rn_sim GTest::gtest GTest::gtest_main)
target_include_directories(sim_sensor_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_test(NAME sim_sensor COMMAND sim_sensor_test)

add_executable(sim_program_test sim_program.cpp)
target_link_libraries(sim_program_test PRIVATE rn_sim GTest::gtest GTest::gtest_main)
target_compile_definitions(sim_program_test PRIVATE RN_SIM_PROGRAM="$<TARGET_FILE:rn6402k-sim>"
    RN_EXPECTED_VERSION="${PROJECT_VERSION}")
add_dependencies(sim_program_test rn6402k-sim)
add_test(NAME sim_program COMMAND sim_program_test)
set_tests_properties(sim_program PROPERTIES TIMEOUT 300)

set_target_properties(sim_sensor_test sim_program_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
