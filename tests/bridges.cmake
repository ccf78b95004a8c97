# rn6402k-cli poll feeding a real mosquitto broker (started by the test, anonymous, with a
# password file, with a kept session) and a Prometheus scrape checked by promtool, while it polls
# rn6402k-sim.
add_executable(cli_bridges_test ${CMAKE_CURRENT_SOURCE_DIR}/cli_bridges.cpp)
target_include_directories(cli_bridges_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(cli_bridges_test PRIVATE Qt6::Core PkgConfig::MOSQUITTO GTest::gtest)
target_compile_definitions(cli_bridges_test PRIVATE
    RN_CLI_PROGRAM="$<TARGET_FILE:rn6402k-cli>"
    RN_SIM_PROGRAM="$<TARGET_FILE:rn6402k-sim>"
    RN_MOSQUITTO_BROKER="${RN_MOSQUITTO_BROKER}"
    RN_MOSQUITTO_PASSWD="${RN_MOSQUITTO_PASSWD}")
add_dependencies(cli_bridges_test rn6402k-cli rn6402k-sim)
add_test(NAME cli_bridges COMMAND cli_bridges_test)
set_tests_properties(cli_bridges PROPERTIES TIMEOUT 180 ENVIRONMENT "LANG=C.UTF-8")
