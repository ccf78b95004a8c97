# A reading in each output's format and from its reply; the lines rn6402k-cli writes.
add_executable(reading_format_test ${CMAKE_CURRENT_SOURCE_DIR}/reading_format.cpp)
target_link_libraries(reading_format_test PRIVATE rn_reading GTest::gtest GTest::gtest_main)
target_include_directories(reading_format_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_test(NAME reading_format COMMAND reading_format_test)

add_executable(reading_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/reading_cli.cpp)
target_link_libraries(reading_cli_test PRIVATE rn_reading GTest::gtest GTest::gtest_main)
target_include_directories(reading_cli_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
set_target_properties(reading_cli_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME reading_cli COMMAND reading_cli_test)
