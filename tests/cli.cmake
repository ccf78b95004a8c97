# The command-line program: its logic on lines that play back a peer, then the program itself
# against rn6402k-sim and scripted peers on pseudo-terminals.
foreach(name exchange options report)
    add_executable(cli_${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/cli_${name}.cpp)
    target_link_libraries(cli_${name}_test PRIVATE rn_cli GTest::gtest GTest::gtest_main)
    set_target_properties(cli_${name}_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    add_test(NAME cli_${name} COMMAND cli_${name}_test)
endforeach()
