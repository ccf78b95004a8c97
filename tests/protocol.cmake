# CRC-16, hex text, the conversions of entry fields, readings and offsets, reply checks and the
# outcome of an exchange, the configuration send sequence.
foreach(name crc hex numbers outcome readings reply requests sendsequence)
    add_executable(protocol_${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/protocol_${name}.cpp)
    target_link_libraries(protocol_${name}_test PRIVATE rn_exchange rn_testsupport)
    add_test(NAME protocol_${name} COMMAND protocol_${name}_test)
endforeach()
