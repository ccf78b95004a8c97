# The row writer on real files, devices and pipes, and on writes that play a fault.
add_executable(output_rowwriter_test ${CMAKE_CURRENT_SOURCE_DIR}/output_rowwriter.cpp)
target_link_libraries(output_rowwriter_test PRIVATE rn_output GTest::gtest GTest::gtest_main)
add_test(NAME output_rowwriter COMMAND output_rowwriter_test)
