# The programs against pymodbus's RTU server, an independent Modbus peer on a pseudo-terminal.
# Debian's pymodbus lives with Debian's python3, which need not be the first on PATH; without it
# the peer says so and the tests skip.
set(RN_PEER_PYTHON ${RN_PYTHON3})
foreach(python /usr/bin/python3 ${RN_PYTHON3})
    execute_process(COMMAND ${python} -c "import pymodbus.server, serial_asyncio"
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
        set(RN_PEER_PYTHON ${python})
        break()
    endif()
endforeach()
set(RN_PEER_DEFINITIONS RN_PEER_PYTHON="${RN_PEER_PYTHON}"
    RN_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/pymodbus_peer.py")

add_executable(peer_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/peer_cli.cpp)
target_include_directories(peer_cli_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(peer_cli_test PRIVATE Qt6::Core GTest::gtest GTest::gtest_main)
target_compile_definitions(peer_cli_test PRIVATE ${RN_PEER_DEFINITIONS}
    RN_CLI_PROGRAM="$<TARGET_FILE:rn6402k-cli>")
add_dependencies(peer_cli_test rn6402k-cli)
set_target_properties(peer_cli_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME peer_cli COMMAND peer_cli_test)
set_tests_properties(peer_cli PROPERTIES ENVIRONMENT "LANG=C.UTF-8" TIMEOUT 120)

rn_add_live_tests(peer_window)
target_compile_definitions(peer_window_test PRIVATE ${RN_PEER_DEFINITIONS})
