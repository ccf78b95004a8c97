# The readings of a run in bounded memory, and the CSV log written while polling.
foreach(name store csvlog)
    add_executable(history_${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/history_${name}.cpp)
    target_link_libraries(history_${name}_test PRIVATE rn_history GTest::gtest GTest::gtest_main)
    add_test(NAME history_${name} COMMAND history_${name}_test)
endforeach()
