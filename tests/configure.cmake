# The programs alone configure without the test frameworks and the packaging tools.
add_test(NAME configure_programs COMMAND ${CMAKE_COMMAND}
    -DRN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DRN_WORK=${CMAKE_CURRENT_BINARY_DIR}/configure_programs
    -DRN_GENERATOR=${CMAKE_GENERATOR}
    -DRN_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DRN_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DRN_FULL_CACHE=${CMAKE_BINARY_DIR}/CMakeCache.txt
    -P ${CMAKE_CURRENT_SOURCE_DIR}/configure_programs.cmake)
