# The measurement query, the receive handler and the decoding of a measurement reply.
foreach(name query receive decode)
    add_executable(measurement_${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/measurement_${name}.cpp)
    target_link_libraries(measurement_${name}_test PRIVATE rn_app rn_testsupport)
    add_test(NAME measurement_${name} COMMAND measurement_${name}_test)
endforeach()
