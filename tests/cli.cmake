# The command-line program: its logic on lines that play back a peer, then the program itself
# against rn6402k-sim and scripted peers on pseudo-terminals.
foreach(name exchange options ports report service)
    add_executable(cli_${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/cli_${name}.cpp)
    target_link_libraries(cli_${name}_test PRIVATE rn_cli GTest::gtest GTest::gtest_main)
    target_include_directories(cli_${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    set_target_properties(cli_${name}_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    add_test(NAME cli_${name} COMMAND cli_${name}_test)
endforeach()
target_compile_definitions(cli_options_test
    PRIVATE RN_EXAMPLE_CONF="${PROJECT_SOURCE_DIR}/packaging/example.conf")

add_executable(cli_commands_test ${CMAKE_CURRENT_SOURCE_DIR}/cli_commands.cpp)
target_link_libraries(cli_commands_test PRIVATE rn_cli rn_sim GTest::gtest GTest::gtest_main)
target_include_directories(cli_commands_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
set_target_properties(cli_commands_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME cli_commands COMMAND cli_commands_test)

add_executable(cli_program_test ${CMAKE_CURRENT_SOURCE_DIR}/cli_program.cpp)
target_include_directories(cli_program_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(cli_program_test PRIVATE rn_protocol GTest::gtest GTest::gtest_main)
target_compile_definitions(cli_program_test PRIVATE
    RN_CLI_PROGRAM="$<TARGET_FILE:rn6402k-cli>"
    RN_SIM_PROGRAM="$<TARGET_FILE:rn6402k-sim>")
add_dependencies(cli_program_test rn6402k-cli rn6402k-sim)
set_target_properties(cli_program_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME cli_program COMMAND cli_program_test)
set_tests_properties(cli_program PROPERTIES TIMEOUT 300)

# The program runs where there is no display: no GUI module among its libraries.
add_test(NAME cli_links_no_gui
    COMMAND sh -c "! ldd \"$1\" | grep -E 'libQt6(Gui|Widgets)'" sh $<TARGET_FILE:rn6402k-cli>)
